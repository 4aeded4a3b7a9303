
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/platform/posix/application_posix.cpp" "src/CMakeFiles/kvd_platform.dir/platform/posix/application_posix.cpp.o" "gcc" "src/CMakeFiles/kvd_platform.dir/platform/posix/application_posix.cpp.o.d"
  "/work/main/src/platform/posix/clock_posix.cpp" "src/CMakeFiles/kvd_platform.dir/platform/posix/clock_posix.cpp.o" "gcc" "src/CMakeFiles/kvd_platform.dir/platform/posix/clock_posix.cpp.o.d"
  "/work/main/src/platform/posix/errors_posix.cpp" "src/CMakeFiles/kvd_platform.dir/platform/posix/errors_posix.cpp.o" "gcc" "src/CMakeFiles/kvd_platform.dir/platform/posix/errors_posix.cpp.o.d"
  "/work/main/src/platform/posix/file_system_posix.cpp" "src/CMakeFiles/kvd_platform.dir/platform/posix/file_system_posix.cpp.o" "gcc" "src/CMakeFiles/kvd_platform.dir/platform/posix/file_system_posix.cpp.o.d"
  "/work/main/src/platform/posix/locale_posix.cpp" "src/CMakeFiles/kvd_platform.dir/platform/posix/locale_posix.cpp.o" "gcc" "src/CMakeFiles/kvd_platform.dir/platform/posix/locale_posix.cpp.o.d"
  "/work/main/src/platform/posix/profile_posix.cpp" "src/CMakeFiles/kvd_platform.dir/platform/posix/profile_posix.cpp.o" "gcc" "src/CMakeFiles/kvd_platform.dir/platform/posix/profile_posix.cpp.o.d"
  "/work/main/src/platform/profile_text.cpp" "src/CMakeFiles/kvd_platform.dir/platform/profile_text.cpp.o" "gcc" "src/CMakeFiles/kvd_platform.dir/platform/profile_text.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
