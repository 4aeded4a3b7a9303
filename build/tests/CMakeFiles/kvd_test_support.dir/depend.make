# Empty dependencies file for kvd_test_support.
# This may be replaced when dependencies are built.
