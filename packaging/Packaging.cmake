# Install rules and the Debian package (cpack -G DEB, or the "package" target; scripts/package does
# both from a fresh release build). Included from the top-level CMakeLists.txt.
#
# Layout (prefix /usr):
#   bin/ZerithBridge, bin/zerith-client
#   libexec/zerith-bridge/<label>                  the privileged helper, named after its label
#   lib/systemd/system/<label>.socket|.service     the helper's units
#   lib/systemd/user/zerith-bridge.service         the bridge for the desktop session
#   lib/udev/rules.d/70-zerith-bridge.rules
#   share/polkit-1/actions/<label>.policy
#   share/zerith-bridge/bridge.conf.template       the production settings, without keys
#   share/zerith-bridge/helper.conf                the helper's own settings
#   share/man/man1, man8                           gzip-compressed pages
#   /etc/default/zerith-bridge                     the user unit's command line (conffile)

set(ZERITH_HELPER_LABEL "com.zerith.bridge.helper" CACHE STRING
    "The privileged helper's label: program, unit and socket name")
set(ZERITH_HELPER_RIGHT_UNLOAD "com.zerith.bridge.helper.unload-ftdi" CACHE STRING
    "The polkit action that guards taking a converter from the kernel driver")
set(ZERITH_HELPER_RIGHT_LOAD "com.zerith.bridge.helper.load-ftdi" CACHE STRING
    "The polkit action that guards giving converters back to the kernel driver")
set(ZERITH_PACKAGE_MAINTAINER "ZerithBridge maintainers <bridge@zerith.example>" CACHE STRING
    "Maintainer field of the Debian package")

# Every file has its absolute place: the units and settings name the programs by these paths, so
# the programs go there too, whatever CMAKE_INSTALL_PREFIX says (DESTDIR still applies).
set(ZERITH_PACKAGE_PREFIX /usr)
set(ZERITH_HELPER_DIR ${ZERITH_PACKAGE_PREFIX}/libexec/zerith-bridge)
set(ZERITH_DATA_DIR ${ZERITH_PACKAGE_PREFIX}/share/zerith-bridge)
set(ZERITH_SYSTEM_UNIT_DIR ${ZERITH_PACKAGE_PREFIX}/lib/systemd/system)
set(ZERITH_USER_UNIT_DIR ${ZERITH_PACKAGE_PREFIX}/lib/systemd/user)
set(ZERITH_ENVIRONMENT_FILE /etc/default/zerith-bridge)

set(ZERITH_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(ZERITH_PACKAGING_SRC ${CMAKE_SOURCE_DIR}/packaging)

# The helper's templates use the names that packaging/install-helper substitutes.
set(LABEL ${ZERITH_HELPER_LABEL})
set(HELPER ${ZERITH_HELPER_DIR}/${ZERITH_HELPER_LABEL})
set(SETTINGS ${ZERITH_DATA_DIR}/helper.conf)
set(UNLOAD_RIGHT ${ZERITH_HELPER_RIGHT_UNLOAD})
set(LOAD_RIGHT ${ZERITH_HELPER_RIGHT_LOAD})
set(BRIDGE ${ZERITH_PACKAGE_PREFIX}/bin/ZerithBridge)
set(ENVIRONMENT_FILE ${ZERITH_ENVIRONMENT_FILE})
set(DATA_DIR ${ZERITH_DATA_DIR})
set(SYSTEM_UNIT_DIR ${ZERITH_SYSTEM_UNIT_DIR})
# Filled in at configure time; the maintainer scripts keep their templates' executable mode.
foreach(template
        systemd/helper.socket.in:${LABEL}.socket
        systemd/helper.service.in:${LABEL}.service
        systemd/zerith-bridge.service.in:zerith-bridge.service
        polkit/helper.policy.in:${LABEL}.policy
        settings/bridge.conf.template.in:bridge.conf.template
        settings/helper.conf.in:helper.conf
        settings/zerith-bridge.default.in:zerith-bridge.default
        man/ZerithBridge.1.in:man/ZerithBridge.1
        man/ZerithPrivilegedHelper.8.in:man/ZerithPrivilegedHelper.8
        man/zerith-client.1.in:man/zerith-client.1
        debian/postinst.in:debian/postinst
        debian/prerm.in:debian/prerm
        debian/postrm.in:debian/postrm
        debian/conffiles.in:debian/conffiles)
  string(REPLACE ":" ";" pair ${template})
  list(GET pair 0 source)
  list(GET pair 1 target)
  configure_file(${ZERITH_PACKAGING_SRC}/${source} ${ZERITH_PACKAGING_OUT}/${target} @ONLY)
endforeach()

# Man pages and the changelog go in compressed, without a time stamp, so that two builds give the
# same bytes.
set(ZERITH_COMPRESSED_DOCS)
foreach(page man/ZerithBridge.1 man/zerith-client.1 man/ZerithPrivilegedHelper.8)
  add_custom_command(OUTPUT ${ZERITH_PACKAGING_OUT}/${page}.gz
                     COMMAND gzip -9n -c ${ZERITH_PACKAGING_OUT}/${page} > ${ZERITH_PACKAGING_OUT}/${page}.gz
                     DEPENDS ${ZERITH_PACKAGING_OUT}/${page} VERBATIM)
  list(APPEND ZERITH_COMPRESSED_DOCS ${ZERITH_PACKAGING_OUT}/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${ZERITH_PACKAGING_OUT}/debian/changelog.gz
                   COMMAND gzip -9n -c ${ZERITH_PACKAGING_SRC}/debian/changelog > ${ZERITH_PACKAGING_OUT}/debian/changelog.gz
                   DEPENDS ${ZERITH_PACKAGING_SRC}/debian/changelog VERBATIM)
list(APPEND ZERITH_COMPRESSED_DOCS ${ZERITH_PACKAGING_OUT}/debian/changelog.gz)
add_custom_target(zerith_compressed_docs ALL DEPENDS ${ZERITH_COMPRESSED_DOCS})

install(TARGETS ZerithBridge zerith-client RUNTIME DESTINATION ${ZERITH_PACKAGE_PREFIX}/bin)
# The helper goes in as a target, so that the package's strip reaches it, and takes its label as its
# name afterwards.
install(TARGETS ZerithPrivilegedHelper RUNTIME DESTINATION ${ZERITH_HELPER_DIR})
install(CODE "file(RENAME \"\$ENV{DESTDIR}${ZERITH_HELPER_DIR}/$<TARGET_FILE_NAME:ZerithPrivilegedHelper>\"
                          \"\$ENV{DESTDIR}${ZERITH_HELPER_DIR}/${ZERITH_HELPER_LABEL}\")")
install(FILES ${ZERITH_PACKAGING_OUT}/${LABEL}.socket ${ZERITH_PACKAGING_OUT}/${LABEL}.service
        DESTINATION ${ZERITH_SYSTEM_UNIT_DIR})
install(FILES ${ZERITH_PACKAGING_OUT}/zerith-bridge.service DESTINATION ${ZERITH_USER_UNIT_DIR})
install(FILES ${ZERITH_PACKAGING_OUT}/${LABEL}.policy DESTINATION ${ZERITH_PACKAGE_PREFIX}/share/polkit-1/actions)
install(FILES ${ZERITH_PACKAGING_SRC}/udev/70-zerith-bridge.rules DESTINATION ${ZERITH_PACKAGE_PREFIX}/lib/udev/rules.d)
install(FILES ${ZERITH_PACKAGING_OUT}/bridge.conf.template ${ZERITH_PACKAGING_OUT}/helper.conf
        DESTINATION ${ZERITH_DATA_DIR})
install(FILES ${ZERITH_PACKAGING_OUT}/zerith-bridge.default DESTINATION /etc/default RENAME zerith-bridge)
# The deployment's settings and keys go here; the package ships none of them.
install(DIRECTORY DESTINATION /etc/zerith-bridge)
install(FILES ${ZERITH_PACKAGING_OUT}/man/ZerithBridge.1.gz ${ZERITH_PACKAGING_OUT}/man/zerith-client.1.gz
        DESTINATION ${ZERITH_PACKAGE_PREFIX}/share/man/man1)
install(FILES ${ZERITH_PACKAGING_OUT}/man/ZerithPrivilegedHelper.8.gz DESTINATION ${ZERITH_PACKAGE_PREFIX}/share/man/man8)
install(FILES ${ZERITH_PACKAGING_SRC}/debian/copyright ${ZERITH_PACKAGING_OUT}/debian/changelog.gz
        DESTINATION ${ZERITH_PACKAGE_PREFIX}/share/doc/zerith-bridge)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zerith-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZERITH_PACKAGE_PREFIX})
set(CPACK_PACKAGE_CONTACT ${ZERITH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZERITH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between the design client and the cutting machines")
set(CPACK_PACKAGE_DESCRIPTION
    "ZerithBridge runs in the background on the desktop computer. The design
client talks to it over one TCP connection on 127.0.0.1; the bridge finds
the cutting machines on USB, serial, HID and Wi-Fi, announces them, carries
commands, cut jobs, file transfers and firmware upgrades, and runs secure
sessions with the maker's web service.

The package holds the bridge, its privileged helper (which takes a serial
cutter's FTDI converter from the kernel driver), the helper's systemd units
and polkit actions, udev rules that give the desktop user access to the
machines, a systemd user unit for the desktop session, and the
design-client tool zerith-client.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec and the polkit daemon check the helper's rights; systemd starts it on its socket.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "polkitd, pkexec, systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ZERITH_PACKAGING_OUT}/debian/postinst ${ZERITH_PACKAGING_OUT}/debian/prerm
    ${ZERITH_PACKAGING_OUT}/debian/postrm ${ZERITH_PACKAGING_OUT}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# The package built from this tree and inspected with dpkg-deb (and lintian when installed). Only a
# tree without sanitizers makes the package users get.
if(ZERITH_TESTS AND NOT ZERITH_FUZZ AND NOT ZERITH_SANITIZE AND NOT ZERITH_TSAN)
  add_test(NAME debian_package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package-check.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package PROPERTIES LABELS package TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
