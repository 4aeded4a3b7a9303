file(REMOVE_RECURSE
  "CMakeFiles/kvd_app.dir/app/frm_main.cpp.o"
  "CMakeFiles/kvd_app.dir/app/frm_main.cpp.o.d"
  "CMakeFiles/kvd_app.dir/app/run_log.cpp.o"
  "CMakeFiles/kvd_app.dir/app/run_log.cpp.o.d"
  "CMakeFiles/kvd_app.dir/app/run_names.cpp.o"
  "CMakeFiles/kvd_app.dir/app/run_names.cpp.o.d"
  "CMakeFiles/kvd_app.dir/app/run_sequence.cpp.o"
  "CMakeFiles/kvd_app.dir/app/run_sequence.cpp.o.d"
  "CMakeFiles/kvd_app.dir/app/settings.cpp.o"
  "CMakeFiles/kvd_app.dir/app/settings.cpp.o.d"
  "libkvd_app.a"
  "libkvd_app.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kvd_app.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
