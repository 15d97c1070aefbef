# Installs the build into a fresh prefix and checks that the program, its desktop entry, the macro file type
# and the icon land in their XDG places with the contents a desktop needs.
#   cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE result
    OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(item bin/keyloom share/applications/org.keyloom.Keyloom.desktop
        share/mime/packages/org.keyloom.Keyloom.xml share/icons/hicolor/scalable/apps/org.keyloom.Keyloom.svg)
    if(NOT EXISTS "${PREFIX}/${item}")
        message(FATAL_ERROR "not installed: ${item}")
    endif()
endforeach()

file(READ "${PREFIX}/share/applications/org.keyloom.Keyloom.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Keyloom" "Exec=keyloom %F" "Icon=org.keyloom.Keyloom"
        "StartupWMClass=Keyloom"
        "MimeType=application/x-keyloom-macro;")
    string(FIND "${entry}" "${line}\n" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the desktop entry lacks '${line}'")
    endif()
endforeach()

file(READ "${PREFIX}/share/mime/packages/org.keyloom.Keyloom.xml" mime)
foreach(text "type=\"application/x-keyloom-macro\"" "pattern=\"*.klom\"")
    string(FIND "${mime}" "${text}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the file type lacks ${text}")
    endif()
endforeach()

file(READ "${PREFIX}/share/icons/hicolor/scalable/apps/org.keyloom.Keyloom.svg" icon)
string(FIND "${icon}" "<svg" found)
if(found EQUAL -1)
    message(FATAL_ERROR "the icon is not an SVG drawing")
endif()
file(REMOVE_RECURSE "${PREFIX}")
