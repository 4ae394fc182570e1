# SPDX-License-Identifier: GPL-3.0-or-later
# Fills in a translated manual page at build time as configure_file fills in
# the English ones at configure time: the version and the bugs address.
#   cmake -DIN=PAGE -DOUT=PAGE -DPROJECT_VERSION=V -DTHRUMMER_BUGS_URL=U -P configure-page.cmake
configure_file(${IN} ${OUT} @ONLY)
