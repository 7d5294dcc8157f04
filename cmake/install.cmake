# Installing and packaging: the module, its headers, the import libraries
# (Windows), a CMake package (find_package(tspcx) gives tspcx::tspcx), a
# pkg-config file (native), the host guide, the example host and the licence.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TSFL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tspcx)
set(TSFL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tspcx)

# Hosts that link the module find the headers through the target.
target_include_directories(tspcx INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# tsfl_global.h on Windows too: there it includes <windows.h> and nothing
# more, so that a host built for both systems includes the same headers.
set(TSFL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/tsfl.h)
if(EXISTS ${PROJECT_SOURCE_DIR}/include/tsfl_global.h)
  list(APPEND TSFL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/tsfl_global.h)
endif()

if(WIN32)
  # The mingw import library (libtspcx.dll.a) beside the DLL, and one in the
  # MSVC format (tspcx.lib) made from the module's export list.
  set_target_properties(tspcx PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  find_program(TSFL_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16
               REQUIRED DOC "llvm-dlltool, for the MSVC import library (Debian: llvm)")
  set(TSFL_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/bin/tspcx.lib)
  add_custom_command(OUTPUT ${TSFL_MSVC_IMPLIB}
                     COMMAND ${TSFL_DLLTOOL} -m i386:x86-64 -d ${TSFL_DEF_FILE} -l ${TSFL_MSVC_IMPLIB}
                     DEPENDS ${TSFL_DEF_FILE}
                     COMMENT "MSVC import library tspcx.lib")
  add_custom_target(tspcx_msvc_implib ALL DEPENDS ${TSFL_MSVC_IMPLIB})
  install(FILES ${TSFL_MSVC_IMPLIB} ${TSFL_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(TARGETS tspcx EXPORT tspcxTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${TSFL_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tspcxTargets NAMESPACE tspcx:: DESTINATION ${TSFL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tspcxConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/tspcxConfig.cmake
                              INSTALL_DESTINATION ${TSFL_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tspcxConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tspcxConfig.cmake
              ${CMAKE_BINARY_DIR}/package/tspcxConfigVersion.cmake
        DESTINATION ${TSFL_CMAKE_DIR})

if(NOT WIN32)
  # The .pc file names the prefix installed to (cmake --install --prefix
  # included; without DESTDIR) as a plain absolute path, and the folders as
  # ${prefix}/include and ${prefix}/lib...: flags pkg-config drops, or that
  # compilers search as system folders, when the prefix is the system's.
  # Written in two steps: the folders now, the prefix when installing (into
  # a folder of that prefix's own, for installs running side by side).
  foreach(folder LIBDIR INCLUDEDIR)
    set(TSFL_PC_${folder} "\${prefix}/${CMAKE_INSTALL_${folder}}")
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${folder}}")
      set(TSFL_PC_${folder} "${CMAKE_INSTALL_${folder}}")
    endif()
  endforeach()
  set(TSFL_PC_PREFIX "@TSFL_PC_PREFIX@")  # left for the install step
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tspcx.pc.in ${CMAKE_BINARY_DIR}/package/tspcx.pc.in @ONLY)
  install(CODE "set(tspcx_pc_template \"${CMAKE_BINARY_DIR}/package/tspcx.pc.in\")
                set(tspcx_pc_folder \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")")
  install(CODE [[
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE TSFL_PC_PREFIX)
    string(REGEX REPLACE "/+$" "" TSFL_PC_PREFIX "${TSFL_PC_PREFIX}")  # "/" is ""
    string(SHA1 tspcx_pc_tag "${TSFL_PC_PREFIX}")
    get_filename_component(tspcx_pc_file "${tspcx_pc_template}" DIRECTORY)
    set(tspcx_pc_file "${tspcx_pc_file}/pkgconfig-${tspcx_pc_tag}/tspcx.pc")
    configure_file("${tspcx_pc_template}" "${tspcx_pc_file}" @ONLY)
    if(NOT IS_ABSOLUTE "${tspcx_pc_folder}")
      set(tspcx_pc_folder "${TSFL_PC_PREFIX}/${tspcx_pc_folder}")
    endif()
    file(INSTALL DESTINATION "${tspcx_pc_folder}" TYPE FILE FILES "${tspcx_pc_file}")
  ]])
endif()

# The documents at the paths the README names, relative to it: the guides
# in docs/, the example in examples/, the samples in samples/, and pcxconv's
# manual page as text beside its source.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${TSFL_DOC_DIR})
file(GLOB TSFL_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${TSFL_GUIDES} DESTINATION ${TSFL_DOC_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c DESTINATION ${TSFL_DOC_DIR}/examples)
file(GLOB TSFL_SAMPLES ${PROJECT_SOURCE_DIR}/samples/*.pcx ${PROJECT_SOURCE_DIR}/samples/*.dcx)
install(FILES ${TSFL_SAMPLES} DESTINATION ${TSFL_DOC_DIR}/samples)
if(TARGET pcxconv)
  find_program(TSFL_GROFF groff DOC "groff, for pcxconv's manual page as text (Debian: groff-base)")
  if(TSFL_GROFF)
    set(TSFL_MAN_TEXT ${CMAKE_BINARY_DIR}/package/pcxconv.txt)
    add_custom_command(OUTPUT ${TSFL_MAN_TEXT}
                       COMMAND ${CMAKE_COMMAND} -DGROFF=${TSFL_GROFF} -DIN=${PROJECT_SOURCE_DIR}/docs/pcxconv.1
                               -DOUT=${TSFL_MAN_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/man_to_text.cmake
                       DEPENDS ${PROJECT_SOURCE_DIR}/docs/pcxconv.1 ${PROJECT_SOURCE_DIR}/cmake/man_to_text.cmake
                       COMMENT "pcxconv's manual page as text")
    add_custom_target(pcxconv_manual_text ALL DEPENDS ${TSFL_MAN_TEXT})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/pcxconv.1 ${TSFL_MAN_TEXT} DESTINATION ${TSFL_DOC_DIR}/docs)
  else()
    message(WARNING "groff not found: pcxconv's manual page is not installed as text")
  endif()
endif()

if(WIN32)
  # The Windows archive is this install tree (scripts/package): a README.txt
  # at its top for whoever unpacks it, and every document with CR LF line
  # ends, as Windows' editors show them. The documents are put in place
  # above and in the hosts' folders, so this step comes last.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
                 ${CMAKE_BINARY_DIR}/package/README.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)
  install(CODE [[
    foreach(tspcx_document IN LISTS CMAKE_INSTALL_MANIFEST_FILES)  # without DESTDIR
      if(tspcx_document MATCHES "(\\.(txt|md|c)|/LICENSE)$")
        set(tspcx_document "$ENV{DESTDIR}${tspcx_document}")
        file(READ "${tspcx_document}" tspcx_text)
        string(REPLACE "\r\n" "\n" tspcx_text "${tspcx_text}")
        string(REPLACE "\n" "\r\n" tspcx_text "${tspcx_text}")
        file(WRITE "${tspcx_document}" "${tspcx_text}")
      endif()
    endforeach()
  ]])
endif()

# A project outside the tree finds and links the installed package (not in
# sanitizer builds, whose library needs the sanitizer runtime in the host).
if(TSPCX_BUILD_TESTS AND NOT TSPCX_SANITIZE)
  set(TSFL_CONSUMER_ARGS ${CMAKE_BINARY_DIR})
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND TSFL_CONSUMER_ARGS ${CMAKE_TOOLCHAIN_FILE})
  endif()
  add_test(NAME package.consumer COMMAND ${PROJECT_SOURCE_DIR}/tests/consumer/run ${TSFL_CONSUMER_ARGS})
endif()
