# Run by cpack between staging the install and building the Debian package: the manual page and
# the README get gzip -9n, as Debian ships them (no name or time in the header, so two builds of
# one source give the same bytes). The copyright file stays plain, where Debian looks for it.
file(GLOB_RECURSE staged_docs ${CPACK_TEMPORARY_DIRECTORY}/*)
list(FILTER staged_docs INCLUDE REGEX "/share/(man/man1/tessalune\\.1|doc/tessalune/README\\.md)$")
list(LENGTH staged_docs staged_count)
if(NOT staged_count EQUAL 2)
    message(FATAL_ERROR "the manual page and the README are not both staged under "
        "${CPACK_TEMPORARY_DIRECTORY}: ${staged_docs}")
endif()
foreach(doc IN LISTS staged_docs)
    execute_process(COMMAND gzip -9nf ${doc} RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR "gzip -9n ${doc} failed: ${gzip_status}")
    endif()
endforeach()
