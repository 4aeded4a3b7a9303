
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/app/frm_main.cpp" "src/CMakeFiles/kvd_app.dir/app/frm_main.cpp.o" "gcc" "src/CMakeFiles/kvd_app.dir/app/frm_main.cpp.o.d"
  "/work/main/src/app/run_log.cpp" "src/CMakeFiles/kvd_app.dir/app/run_log.cpp.o" "gcc" "src/CMakeFiles/kvd_app.dir/app/run_log.cpp.o.d"
  "/work/main/src/app/run_names.cpp" "src/CMakeFiles/kvd_app.dir/app/run_names.cpp.o" "gcc" "src/CMakeFiles/kvd_app.dir/app/run_names.cpp.o.d"
  "/work/main/src/app/run_sequence.cpp" "src/CMakeFiles/kvd_app.dir/app/run_sequence.cpp.o" "gcc" "src/CMakeFiles/kvd_app.dir/app/run_sequence.cpp.o.d"
  "/work/main/src/app/settings.cpp" "src/CMakeFiles/kvd_app.dir/app/settings.cpp.o" "gcc" "src/CMakeFiles/kvd_app.dir/app/settings.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/src/CMakeFiles/kvd_notify.dir/DependInfo.cmake"
  "/work/main/build/src/CMakeFiles/kvd_utils.dir/DependInfo.cmake"
  "/work/main/build/src/CMakeFiles/kvd_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
