file(REMOVE_RECURSE
  "CMakeFiles/kvd_notify.dir/utils/send_notification.cpp.o"
  "CMakeFiles/kvd_notify.dir/utils/send_notification.cpp.o.d"
  "libkvd_notify.a"
  "libkvd_notify.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kvd_notify.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
