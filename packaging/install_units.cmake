# Included by cmake_install.cmake: writes kvd.service and kvd.timer for the
# program folder being installed (the prefix of this install, not the one
# configured) and installs them into KVD_UNIT_DIR.
if(IS_ABSOLUTE "${KVD_UNIT_DIR}")
  set(unit_dest "${KVD_UNIT_DIR}")
else()
  set(unit_dest "${CMAKE_INSTALL_PREFIX}/${KVD_UNIT_DIR}")
endif()
# In a unit file "%" starts a specifier.
string(REPLACE "%" "%%" PROGRAM_DIR "${CMAKE_INSTALL_PREFIX}")
foreach(unit kvd.service kvd.timer)
  configure_file("${KVD_UNIT_TEMPLATES}/${unit}.in" "${KVD_UNIT_STAGE}/${unit}" @ONLY)
endforeach()
file(INSTALL "${KVD_UNIT_STAGE}/kvd.service" "${KVD_UNIT_STAGE}/kvd.timer" DESTINATION "${unit_dest}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
