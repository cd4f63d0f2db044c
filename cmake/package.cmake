# Installation on Linux and the Debian package made from it (`make package`, or cpack in the
# build directory): the programs in /usr/lib/quilmo, where they find their files beside them
# as links to /etc/quilmo (settings, conffiles), /var/lib/quilmo and /var/log/quilmo (what
# Chronel writes); the hub's and Chronel's systemd units; the maintainer scripts that make the
# hub's user and enable the units.

set(QUILMO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(QUILMO_PROGRAM_DIR lib/quilmo)
set(QUILMO_CONF_DIR /etc/quilmo)

# A package builds the programs, not the tests and benchmarks that `all` holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS Kivo2Service Chronel Scanvo Konfan
        RUNTIME DESTINATION ${QUILMO_PROGRAM_DIR})
install(TARGETS Setlix ScanvoWindow LIBRARY DESTINATION ${QUILMO_PROGRAM_DIR})

# The files the programs read and write beside them, each a link to where the system keeps
# such a file. A link to a file that does not exist yet is made when the program writes it.
set(quilmo_links
    "Kivo2.conf=${QUILMO_CONF_DIR}/Kivo2.conf"
    "Chronel.conf=${QUILMO_CONF_DIR}/Chronel.conf"
    "schedule.conf=${QUILMO_CONF_DIR}/schedule.conf"
    "HowToStart.txt=/var/lib/quilmo/HowToStart.txt"
    "ChronelStart.bat=/var/lib/quilmo/ChronelStart.bat"
    "ChronelStop.bat=/var/lib/quilmo/ChronelStop.bat"
    "Chronel.TXT=/var/log/quilmo/Chronel.TXT"
    "Chronel.log=/var/log/quilmo/Chronel.log")
set(link_dir ${CMAKE_BINARY_DIR}/package-links)
file(REMOVE_RECURSE ${link_dir})
file(MAKE_DIRECTORY ${link_dir})
foreach(entry IN LISTS quilmo_links)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 target)
  file(CREATE_LINK ${target} ${link_dir}/${name} SYMBOLIC)
  install(FILES ${link_dir}/${name} DESTINATION ${QUILMO_PROGRAM_DIR})
endforeach()

# The programs by name on the PATH: links in /usr/bin. A program finds its files beside its
# real path, /usr/lib/quilmo.
set(bin_link_dir ${CMAKE_BINARY_DIR}/package-bin)
file(REMOVE_RECURSE ${bin_link_dir})
file(MAKE_DIRECTORY ${bin_link_dir})
foreach(program Kivo2Service Chronel Scanvo Konfan)
  file(CREATE_LINK ../${QUILMO_PROGRAM_DIR}/${program} ${bin_link_dir}/${program} SYMBOLIC)
  install(FILES ${bin_link_dir}/${program} DESTINATION bin)
endforeach()

# A manual page for each program on the PATH, compressed as Debian keeps them.
set(man_dir ${CMAKE_BINARY_DIR}/package-man)
file(MAKE_DIRECTORY ${man_dir})
foreach(program Kivo2Service Chronel Scanvo Konfan)
  configure_file(${QUILMO_PACKAGING_DIR}/man/${program}.1 ${man_dir}/${program}.1 COPYONLY)
  execute_process(COMMAND gzip -9nf ${man_dir}/${program}.1 RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of the manual page ${program}.1 failed")
  endif()
  install(FILES ${man_dir}/${program}.1.gz DESTINATION share/man/man1)
endforeach()

# Konfan in the desktop's menu.
install(FILES ${QUILMO_PACKAGING_DIR}/quilmo-konfan.desktop DESTINATION share/applications)
install(FILES ${QUILMO_PACKAGING_DIR}/quilmo-konfan.svg
        DESTINATION share/icons/hicolor/scalable/apps)

# Kivo2.conf holds the agent password once it is set: postinst gives it mode 0640 and the
# hub's group (the shipped file holds none).
install(FILES ${QUILMO_PACKAGING_DIR}/Kivo2.conf ${QUILMO_PACKAGING_DIR}/Chronel.conf
        DESTINATION ${QUILMO_CONF_DIR})
install(FILES ${QUILMO_PACKAGING_DIR}/Kivo2.service ${QUILMO_PACKAGING_DIR}/QuilmoCronjob.service
        DESTINATION /lib/systemd/system)

set(CPACK_PACKAGE_NAME quilmo)
set(CPACK_PACKAGE_VENDOR "${QUILMO_COMPANY}")
set(CPACK_PACKAGE_CONTACT "Quilmo <support@quilmo.example.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "device hub, scanning tool, scheduler and setup wizard of the appointment planner")
set(CPACK_PACKAGE_DESCRIPTION
    "Kivo2Service, the device hub, gives the appointment planner's web
application access to card readers and scanners through the device agent
Zarvel Link (systemd unit Kivo2, run as the unprivileged user _kivo2).
Chronel starts the practice's scripts at fixed intervals (systemd unit
QuilmoCronjob). Scanvo scans a page with SANE, Konfan sets up the local
installation, libSetlix helps installers. The programs live in
/usr/lib/quilmo, their settings in /etc/quilmo.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${CPACK_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Scanvo loads libsane1 when it runs (shlibdeps cannot see it); Konfan's Qt dialogs are German
# with Qt's translations, its texts fit with Liberation Sans; scanimage (sane-utils) shows the
# scanners SANE finds, as Scanvo's messages say.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~), libsane1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2, sane-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QUILMO_PACKAGING_DIR}/conffiles ${QUILMO_PACKAGING_DIR}/postinst
    ${QUILMO_PACKAGING_DIR}/prerm ${QUILMO_PACKAGING_DIR}/postrm)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# /usr/share/doc/quilmo: copyright, the changelog (compressed, as Debian keeps it) and the
# README that the units name.
set(doc_dir ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${doc_dir})
configure_file(${QUILMO_PACKAGING_DIR}/changelog.in ${doc_dir}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${doc_dir}/changelog RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of the package's changelog failed")
endif()
install(FILES ${doc_dir}/changelog.gz ${QUILMO_PACKAGING_DIR}/copyright
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION share/doc/quilmo)

include(CPack)
