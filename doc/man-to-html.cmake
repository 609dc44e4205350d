# Renders the manual page as HTML for the Windows package, where there is no man:
#   cmake -DMANDOC=mandoc -DPAGE=vextal.1 -DHTML=vextal.html -P man-to-html.cmake
# The page is written whole or not at all, so a failed run leaves nothing the build would
# take as up to date.
execute_process(COMMAND "${MANDOC}" -T html "${PAGE}"
    OUTPUT_FILE "${HTML}.part" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${HTML}.part" "${HTML}")
