# Empty dependencies file for kvd_utils.
# This may be replaced when dependencies are built.
