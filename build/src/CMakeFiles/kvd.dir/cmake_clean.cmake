file(REMOVE_RECURSE
  "CMakeFiles/kvd.dir/app/main.cpp.o"
  "CMakeFiles/kvd.dir/app/main.cpp.o.d"
  "kvd"
  "kvd.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kvd.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
