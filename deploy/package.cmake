# Install layout and the Debian package. `cmake --install` puts the service
# into bin/ as kel-backoffice and its run-time files under
# share/kel-backoffice/, laid out as in the checkout, so that KEL_HOME can
# point at either. `cpack -G DEB` in a Release build makes the package.
include(GNUInstallDirs)
set(KEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kel-backoffice)

set(KEL_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/kel-backoffice)

install(PROGRAMS $<TARGET_FILE:server> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kel-backoffice)
# install(PROGRAMS) is never stripped by --strip; a package ships no symbols.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kel-backoffice\")
  endif()")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates ${CMAKE_SOURCE_DIR}/static DESTINATION ${KEL_SHARE_DIR})
# The mail templates under a name of their own (MAIL_TEMPLATE_DIR in the
# package's settings), not under the source tree's path.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/internal/kel/email/templates/ DESTINATION ${KEL_SHARE_DIR}/mail)
install(DIRECTORY DESTINATION ${KEL_SHARE_DIR}/webroot/pdf)

# What only the package carries: the unit, the settings, the documents of a
# Debian package.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/kel-backoffice.service DESTINATION /lib/systemd/system EXCLUDE_FROM_ALL
        COMPONENT deb)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/env DESTINATION /etc/kel-backoffice
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ EXCLUDE_FROM_ALL COMPONENT deb)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/debian/copyright ${CMAKE_SOURCE_DIR}/README.md
              ${CMAKE_SOURCE_DIR}/deploy/nginx-upstream.conf ${CMAKE_SOURCE_DIR}/db/grant.sql
        DESTINATION ${KEL_DOC_DIR} EXCLUDE_FROM_ALL COMPONENT deb)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db/migrations DESTINATION ${KEL_DOC_DIR} EXCLUDE_FROM_ALL COMPONENT deb)
# Where the README's links point.
install(FILES ${CMAKE_SOURCE_DIR}/docs/operations.md DESTINATION ${KEL_DOC_DIR}/docs EXCLUDE_FROM_ALL COMPONENT deb)
set(KEL_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KEL_CHANGELOG}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/deploy/debian/changelog > ${KEL_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/deploy/debian/changelog)
set(KEL_MANPAGE ${CMAKE_BINARY_DIR}/kel-backoffice.8.gz)
add_custom_command(OUTPUT ${KEL_MANPAGE}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/deploy/kel-backoffice.8 > ${KEL_MANPAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/deploy/kel-backoffice.8)
add_custom_target(kel_changelog ALL DEPENDS ${KEL_CHANGELOG} ${KEL_MANPAGE})
install(FILES ${KEL_CHANGELOG} DESTINATION ${KEL_DOC_DIR} EXCLUDE_FROM_ALL COMPONENT deb)
install(FILES ${KEL_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 EXCLUDE_FROM_ALL COMPONENT deb)

set(CPACK_PACKAGE_NAME kel-backoffice)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "kel back office team <backoffice@kel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "back-office web service for quotes and quote reminders")
set(CPACK_PACKAGE_DESCRIPTION "The back-office web service of a sales company. It shows the quotes
that are about to expire or have just expired, e-mails each customer reminders
about their quote on a schedule, each kind at most once per quote, and serves
stored PDF documents and static assets over HTTP.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/deploy/debian/conffiles
  ${CMAKE_SOURCE_DIR}/deploy/debian/postinst
  ${CMAKE_SOURCE_DIR}/deploy/debian/prerm
  ${CMAKE_SOURCE_DIR}/deploy/debian/postrm)
# The unit, the settings and the documents are part of the package even
# though a plain `cmake --install` leaves them out.
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
