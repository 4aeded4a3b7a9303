# Empty dependencies file for kvd_notify.
# This may be replaced when dependencies are built.
