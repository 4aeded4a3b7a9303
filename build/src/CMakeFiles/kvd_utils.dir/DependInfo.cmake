
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/utils/adv_sys_utils.cpp" "src/CMakeFiles/kvd_utils.dir/utils/adv_sys_utils.cpp.o" "gcc" "src/CMakeFiles/kvd_utils.dir/utils/adv_sys_utils.cpp.o.d"
  "/work/main/src/utils/conversion.cpp" "src/CMakeFiles/kvd_utils.dir/utils/conversion.cpp.o" "gcc" "src/CMakeFiles/kvd_utils.dir/utils/conversion.cpp.o.d"
  "/work/main/src/utils/date_time.cpp" "src/CMakeFiles/kvd_utils.dir/utils/date_time.cpp.o" "gcc" "src/CMakeFiles/kvd_utils.dir/utils/date_time.cpp.o.d"
  "/work/main/src/utils/errors.cpp" "src/CMakeFiles/kvd_utils.dir/utils/errors.cpp.o" "gcc" "src/CMakeFiles/kvd_utils.dir/utils/errors.cpp.o.d"
  "/work/main/src/utils/kvd_utils.cpp" "src/CMakeFiles/kvd_utils.dir/utils/kvd_utils.cpp.o" "gcc" "src/CMakeFiles/kvd_utils.dir/utils/kvd_utils.cpp.o.d"
  "/work/main/src/utils/text_file.cpp" "src/CMakeFiles/kvd_utils.dir/utils/text_file.cpp.o" "gcc" "src/CMakeFiles/kvd_utils.dir/utils/text_file.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/src/CMakeFiles/kvd_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
