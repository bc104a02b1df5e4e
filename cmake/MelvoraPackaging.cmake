# The Debian package of the player (cpack -G DEB in a build configured with the prefix /usr,
# see scripts/build-deb). It holds only what app_player_windows installs plus the desktop
# files below: no test, benchmark or demo target has an install rule.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
include(GNUInstallDirs)

# One entry for the menu and one for every login, so an unattended player comes back after
# a reboot; the autostart copy is a conffile, so a shop can switch it off.
install(FILES packaging/linux/melvora-player.desktop
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES packaging/linux/melvora-player.desktop
        DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart")
install(FILES packaging/linux/melvora-player.png
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME melvora-player)
set(CPACK_PACKAGE_VERSION "${MELVORA_APP_VERSION}")
set(CPACK_PACKAGE_VENDOR "Melvora")
set(CPACK_PACKAGE_CONTACT "Melvora <support@melvora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unattended background-music player for shops")
set(CPACK_PACKAGE_DESCRIPTION
    "Binds once to a shop's music zone with a PIN, then downloads the zone's programme
and advert schedules, plays song after song with adverts at their minute, reports
what it played and keeps playing offline. It starts at every login.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries do not say: the roots the API client and streamed songs are checked
# against, and a Secret Service, without which the buckets' key cannot be kept.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/linux/conffiles")
set(CPACK_STRIP_FILES ON)
include(CPack)
