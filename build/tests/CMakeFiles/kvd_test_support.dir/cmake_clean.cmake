file(REMOVE_RECURSE
  "CMakeFiles/kvd_test_support.dir/support/test_support_posix.cpp.o"
  "CMakeFiles/kvd_test_support.dir/support/test_support_posix.cpp.o.d"
  "libkvd_test_support.a"
  "libkvd_test_support.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kvd_test_support.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
