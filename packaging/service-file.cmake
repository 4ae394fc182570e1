# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the session bus's service file for the interface, naming the
# program where this install puts it. Run at install time (install(SCRIPT)),
# so the prefix is the one given then: `cmake --install --prefix DIR` gets
# DIR/bin/thrummer, the package (CPack, prefix /usr) /usr/bin/thrummer, and
# DESTDIR staging stays out of the path, as it must. The caller sets
# THRUMMER_SERVICE_BINDIR, THRUMMER_SERVICE_DATADIR (relative to the prefix,
# or absolute) and THRUMMER_SERVICE_WORKDIR (where the file is written first).
foreach(dir IN ITEMS BINDIR DATADIR)
  set(path "${THRUMMER_SERVICE_${dir}}")
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(${dir} "${path}")
endforeach()
set(service "${THRUMMER_SERVICE_WORKDIR}/org.thrummer.Thrummer1.service")
file(WRITE "${service}" "[D-BUS Service]\nName=org.thrummer.Thrummer1\nExec=${BINDIR}/thrummer\n")
file(INSTALL DESTINATION "${DATADIR}/dbus-1/services" TYPE FILE FILES "${service}")
