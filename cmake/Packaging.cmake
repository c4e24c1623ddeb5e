# `make package`: a Debian package (CPack, DEB) of the three programs, their settings in
# /etc/ostrel as conffiles, the systemd units of docs/deploy, man pages, copyright and changelog.
# The demo backend stays out: it is a stand-in for the customer's service.
set(OSTREL_PACKAGE_MAINTAINER "Ostrel developers <ostrel-dev@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(OSTREL_PACKAGE_VERSION ${PROJECT_VERSION})
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Installing (and so CPack) takes what is built and builds nothing else: `make package` builds
# first, and the package test runs after the build without building every test program again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS ostrel-server ostrel ostrel-render RUNTIME DESTINATION bin)

# The shipped config.xml, with its logs and static files in the system's folders: /etc is
# read-only to the hardened service.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/config.xml)
file(READ ${PROJECT_SOURCE_DIR}/config/config.xml config_xml)
foreach(pair "<path>logs</path>|<path>/var/log/ostrel</path>"
             "<rootpath>htdocs</rootpath>|<rootpath>/usr/share/ostrel/htdocs</rootpath>")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${config_xml}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "config/config.xml no longer holds ${from}; update cmake/Packaging.cmake")
  endif()
  string(REPLACE "${from}" "${to}" config_xml "${config_xml}")
endforeach()
file(WRITE ${staged}/config.xml "${config_xml}")
install(FILES ${staged}/config.xml ${PROJECT_SOURCE_DIR}/src/host/samples/report_server_conf.ini
        DESTINATION /etc/ostrel PERMISSIONS ${readable})
install(FILES ${PROJECT_SOURCE_DIR}/docs/deploy/ostrel-server.service ${PROJECT_SOURCE_DIR}/docs/deploy/ostrel-server@.service
        DESTINATION /lib/systemd/system PERMISSIONS ${readable})

# Man pages and the changelog compressed as Debian wants them: gzip -9, no name or time stamp.
configure_file(${packaging}/changelog.in ${staged}/changelog @ONLY)
set(compressed)
foreach(source ${packaging}/man/ostrel-server.1 ${packaging}/man/ostrel.1 ${packaging}/man/ostrel-render.1
               ${staged}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${staged}/${name}.gz
    COMMAND gzip -9nc ${source} > ${staged}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${staged}/${name}.gz)
endforeach()
add_custom_target(ostrel-package-docs ALL DEPENDS ${compressed})
install(FILES ${staged}/ostrel-server.1.gz ${staged}/ostrel.1.gz ${staged}/ostrel-render.1.gz
        DESTINATION share/man/man1 PERMISSIONS ${readable})
install(FILES ${packaging}/copyright ${staged}/changelog.gz DESTINATION share/doc/ostrel PERMISSIONS ${readable})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VERSION ${OSTREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Ostrel developers")
set(CPACK_PACKAGE_CONTACT ${OSTREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report server building reports from a backend's data")
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrel answers HTTP requests for reports: it fetches each report's\n"
    "parameters, data and template from the backend service, builds the\n"
    "report with its own engine and answers in HTML, PDF, spreadsheet, text\n"
    "or image formats. The package holds the headless server (ostrel-server)\n"
    "with systemd units for one instance or several, the desktop window\n"
    "(ostrel) and the command-line renderer (ostrel-render).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OSTREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Templates name Windows fonts; these keep their metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-liberation2, fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
