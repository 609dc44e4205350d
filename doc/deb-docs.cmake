# Run by CPack on its staging tree before each package is made: in the Debian package the
# licence becomes share/doc/vextal/copyright, the one name Debian looks for, and the
# changelog joins it as changelog.gz (gzip -9n, so the bytes do not depend on the time of
# the build), as Debian asks of every package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
set(docs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VEXTAL_DOCDIR}")
if(NOT EXISTS "${docs}/LICENSE")
    message(FATAL_ERROR "no licence at ${docs}/LICENSE to name copyright")
endif()
file(RENAME "${docs}/LICENSE" "${docs}/copyright")
execute_process(COMMAND gzip -9nc "${CPACK_VEXTAL_CHANGELOG}"
    OUTPUT_FILE "${docs}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
# A new file takes the umask; installed ones are 0644.
file(CHMOD "${docs}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
