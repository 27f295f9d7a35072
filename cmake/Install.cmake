# cmake --install and the Debian package: one self-contained program folder,
# <prefix>/lib/frameloom, with everything the program expects beside itself
# (the tools folder realesrgan/ with its models, Languages/, license.txt), a
# bin/frameloom link, the desktop entry, the icon in the hicolor theme and
# the AppStream metadata.
include(GNUInstallDirs)
set(FRAMELOOM_APP_ID "com.zelmora.Frameloom")
set(_fl_app_dir lib/frameloom)
set(_fl_tools_dir ${_fl_app_dir}/realesrgan)

install(TARGETS frameloom RUNTIME DESTINATION ${_fl_app_dir})
install(TARGETS frameloom-upscale RUNTIME DESTINATION ${_fl_tools_dir})
# Its int8 calibration, which it looks for beside itself.
install(FILES ${CMAKE_SOURCE_DIR}/upscaler/calibration/realesr-animevideov3.int8
        DESTINATION ${_fl_tools_dir}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Languages/ DESTINATION ${_fl_app_dir}/Languages
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/license.txt DESTINATION ${_fl_app_dir}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The Vulkan upscaler and the one model the program uses, from the tools cache.
# The upscaler comes built elsewhere: without its builder's library path,
# and stripped like every other program of the package.
install(PROGRAMS ${FRAMELOOM_TOOLS_CACHE}/realesrgan-ncnn-vulkan DESTINATION ${_fl_tools_dir})
install(CODE "
  set(_vk \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_fl_tools_dir}/realesrgan-ncnn-vulkan\")
  file(RPATH_REMOVE FILE \"\${_vk}\")
  execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded \"\${_vk}\")
")
install(DIRECTORY ${FRAMELOOM_TOOLS_CACHE}/models/ DESTINATION ${_fl_tools_dir}/models
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        FILES_MATCHING PATTERN "realesr-animevideov3-*")

# ffmpeg and ffprobe are the system's (a dependency of the package); the
# tools folder links to them, and bin/ links to the program. Relative links,
# so a DESTDIR tree works as well as the installed one.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${_root}/bin\")
  file(CREATE_LINK ../lib/frameloom/frameloom \"\${_root}/bin/frameloom\" SYMBOLIC)
  foreach(_tool ffmpeg ffprobe)
    file(CREATE_LINK ../../../bin/\${_tool} \"\${_root}/${_fl_tools_dir}/\${_tool}\" SYMBOLIC)
  endforeach()
")

install(FILES ${CMAKE_SOURCE_DIR}/packaging/${FRAMELOOM_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_SOURCE_DIR}/packaging/${FRAMELOOM_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${FRAMELOOM_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${FRAMELOOM_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/frameloom.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${FRAMELOOM_APP_ID}.svg)
foreach(_size ${FRAMELOOM_ICON_SIZES})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${FRAMELOOM_APP_ID}.png)
endforeach()

# The recipe that sends one long video's parts to a Slurm cluster as a job
# array and joins them (README, manual page): run it with bash.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/frameloom-slurm
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/frameloom/examples
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# What Debian asks of every package: the copyright and a changelog.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/frameloom)
set(_fl_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
file(WRITE ${_fl_changelog}
  "frameloom (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${FRAMELOOM_COMPANY} <support@frameloom.example>  Wed, 16 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${_fl_changelog}.gz
  COMMAND gzip -n -9 -c ${_fl_changelog} > ${_fl_changelog}.gz
  DEPENDS ${_fl_changelog})
add_custom_target(frameloom_changelog ALL DEPENDS ${_fl_changelog}.gz)
install(FILES ${_fl_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/frameloom)
set(_fl_manual ${CMAKE_BINARY_DIR}/packaging/frameloom.1.gz)
add_custom_command(OUTPUT ${_fl_manual}
  COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/frameloom.1 > ${_fl_manual}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/frameloom.1)
add_custom_target(frameloom_manual ALL DEPENDS ${_fl_manual})
install(FILES ${_fl_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB: Debian's own packages for everything the program uses.
set(CPACK_PACKAGE_NAME frameloom)
set(CPACK_PACKAGE_VENDOR ${FRAMELOOM_COMPANY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "enlarges videos with an AI model")
set(CPACK_PACKAGE_DESCRIPTION
    "Frameloom makes videos bigger and sharper: every .mp4 or .avi video of a list\n"
    "comes out at twice its width and height, upscaled frame by frame with the AI\n"
    "model realesr-animevideov3, with all its sound tracks, subtitles and chapters.\n"
    "It runs on the graphics card where there is one and on the processor\n"
    "otherwise, and has a batch mode for terminals and schedulers.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FRAMELOOM_COMPANY} <support@frameloom.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${WebSiteURL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides the libraries the programs link: the tools and drivers they run,
# and the Qt plugins they load.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, libvulkan1, mesa-vulkan-drivers, qt6-qpa-plugins, libqt6svg6, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
