# Run by CPack on its staging tree before each package is made: in the Debian package the
# licence becomes share/doc/vextal/copyright, the one name Debian looks for.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
set(docs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VEXTAL_DOCDIR}")
if(NOT EXISTS "${docs}/LICENSE")
    message(FATAL_ERROR "no licence at ${docs}/LICENSE to name copyright")
endif()
file(RENAME "${docs}/LICENSE" "${docs}/copyright")
