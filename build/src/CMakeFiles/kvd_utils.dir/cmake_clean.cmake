file(REMOVE_RECURSE
  "CMakeFiles/kvd_utils.dir/utils/adv_sys_utils.cpp.o"
  "CMakeFiles/kvd_utils.dir/utils/adv_sys_utils.cpp.o.d"
  "CMakeFiles/kvd_utils.dir/utils/conversion.cpp.o"
  "CMakeFiles/kvd_utils.dir/utils/conversion.cpp.o.d"
  "CMakeFiles/kvd_utils.dir/utils/date_time.cpp.o"
  "CMakeFiles/kvd_utils.dir/utils/date_time.cpp.o.d"
  "CMakeFiles/kvd_utils.dir/utils/errors.cpp.o"
  "CMakeFiles/kvd_utils.dir/utils/errors.cpp.o.d"
  "CMakeFiles/kvd_utils.dir/utils/kvd_utils.cpp.o"
  "CMakeFiles/kvd_utils.dir/utils/kvd_utils.cpp.o.d"
  "CMakeFiles/kvd_utils.dir/utils/text_file.cpp.o"
  "CMakeFiles/kvd_utils.dir/utils/text_file.cpp.o.d"
  "libkvd_utils.a"
  "libkvd_utils.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kvd_utils.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
