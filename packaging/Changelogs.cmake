# Writes usr/share/doc/<package>/changelog.gz for both packages, with the version they are built
# with. Included at configure time, so that a plain install works, and again by cpack
# (CPackProject.cmake), where `cpack -R <version>` may have changed the version.
# In: DOORLOCK_CHANGELOG_IN, DOORLOCK_CHANGELOG_DIR, CPACK_PACKAGE_VERSION,
#     CPACK_DEBIAN_PACKAGE_MAINTAINER; honours SOURCE_DATE_EPOCH.
string(TIMESTAMP DOORLOCK_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(DOORLOCK_DEB_NAME quorlinstayra-doorlock quorlinstayra-doorlock-simulator)
    set(_dir ${DOORLOCK_CHANGELOG_DIR}/${DOORLOCK_DEB_NAME})
    file(MAKE_DIRECTORY ${_dir})
    configure_file(${DOORLOCK_CHANGELOG_IN} ${_dir}/changelog @ONLY)
    # -n: no name or time stamp in the header, as Debian wants.
    execute_process(COMMAND gzip -9nf changelog WORKING_DIRECTORY ${_dir} RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "gzip failed for ${_dir}/changelog")
    endif()
endforeach()
