# Empty dependencies file for kvd_app.
# This may be replaced when dependencies are built.
