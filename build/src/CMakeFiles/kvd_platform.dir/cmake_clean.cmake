file(REMOVE_RECURSE
  "CMakeFiles/kvd_platform.dir/platform/posix/application_posix.cpp.o"
  "CMakeFiles/kvd_platform.dir/platform/posix/application_posix.cpp.o.d"
  "CMakeFiles/kvd_platform.dir/platform/posix/clock_posix.cpp.o"
  "CMakeFiles/kvd_platform.dir/platform/posix/clock_posix.cpp.o.d"
  "CMakeFiles/kvd_platform.dir/platform/posix/errors_posix.cpp.o"
  "CMakeFiles/kvd_platform.dir/platform/posix/errors_posix.cpp.o.d"
  "CMakeFiles/kvd_platform.dir/platform/posix/file_system_posix.cpp.o"
  "CMakeFiles/kvd_platform.dir/platform/posix/file_system_posix.cpp.o.d"
  "CMakeFiles/kvd_platform.dir/platform/posix/locale_posix.cpp.o"
  "CMakeFiles/kvd_platform.dir/platform/posix/locale_posix.cpp.o.d"
  "CMakeFiles/kvd_platform.dir/platform/posix/profile_posix.cpp.o"
  "CMakeFiles/kvd_platform.dir/platform/posix/profile_posix.cpp.o.d"
  "CMakeFiles/kvd_platform.dir/platform/profile_text.cpp.o"
  "CMakeFiles/kvd_platform.dir/platform/profile_text.cpp.o.d"
  "libkvd_platform.a"
  "libkvd_platform.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kvd_platform.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
