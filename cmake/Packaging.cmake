# The Debian package: `cmake --workflow --preset package` (tools/package) builds
# build/package/hfcal_VERSION_ARCH.deb from the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hfcal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The hfcal developers")
# The maintainers' role address (also the trailer of doc/changelog), not a person's.
set(HFCAL_MAINTAINER "hfcal maintainers <maintainers@hfcal.org>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_PACKAGE_CONTACT "${HFCAL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HFCAL_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HF calibration of 73K19 plug-in amplifiers over GPIB")
# One paragraph per line; CPack wraps nothing, so every line stays under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "hfcal is a terminal service tool that adjusts the high-frequency calibration
constants of a 73K19 plug-in amplifier in one of the three compartments of an
oscilloscope mainframe over GPIB (IEEE-488). It scans the bus, binds the
mainframe by its identification answer and offers pull-down menus to read a
constant and write the adjusted one back.

It drives adapters that speak the Prologix protocol (TCP or serial, AR488
firmwares included), LAN/GPIB gateways that speak VXI-11 and boards under
linux-gpib (libgpib is loaded at run time when present). Without a driver
configuration it runs on a built-in simulated bench, and hfcal-bench serves
that bench as a Prologix adapter or a VXI-11 gateway on loopback, so every
path can be tried without hardware. hfcal-probe checks a real adapter,
gateway or board for what hfcal relies on and prints a report.

hfcal-report turns the adjustment record into a calibration report: one
self-contained HTML file with the as-found and as-left values of every run and
a plot of each constant's history, to archive, mail and print on A4.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Control files with the permissions dpkg and lintian expect.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
