# Empty dependencies file for kvd.
# This may be replaced when dependencies are built.
