# Empty dependencies file for kvd_platform.
# This may be replaced when dependencies are built.
