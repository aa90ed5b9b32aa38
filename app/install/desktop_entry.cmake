# Run by `cmake --install`: writes the desktop entry with the installed program's path, so it
# names the prefix given at install time (--prefix) and leaves out a staging folder (DESTDIR).
file(READ "${NORVO_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@NORVO_PROGRAM@" "${CMAKE_INSTALL_PREFIX}/bin/norvo" entry "${entry}")
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
file(MAKE_DIRECTORY "${folder}")
message(STATUS "Installing: ${folder}/com.pellor.Norvo.desktop")
file(WRITE "${folder}/com.pellor.Norvo.desktop" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}/com.pellor.Norvo.desktop")
