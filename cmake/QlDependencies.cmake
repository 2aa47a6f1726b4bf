# Every outside package the project builds against, found once for all
# folders. A folder links the imported targets (or the PCL variables) named
# here and finds nothing itself.
find_package(PkgConfig REQUIRED)
# libpcap before PCL: PCL's configuration adds -DDISABLE_PCAP to its users
# while PCAP_FOUND is unset, which it is only in the first configure of a
# fresh folder; found first, every configure gives the same compile commands.
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET GLOBAL libpcap)
find_package(GTest REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(PCL 1.13 REQUIRED COMPONENTS common io kdtree search filters features keypoints registration segmentation octree
  surface)
find_package(Ceres REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(spdlog REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Sql Test Network Concurrent Xml)
# Qt SVG: the pictures and icons of the drawing's overlay layers.
find_package(Qt5 REQUIRED COMPONENTS Svg)
# Qt5::Test hands every consumer QT_TESTCASE_BUILDDIR="<build folder>" for
# QFINDTESTDATA, which no test here uses; that absolute path in the compile
# command would make the compiler cache miss in every other clone.
get_target_property(ql_qt_test_defs Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER ql_qt_test_defs EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${ql_qt_test_defs}")
# GL for the drawing tests (GLU for their projections); the vendor-neutral
# library rather than the legacy libGL.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(OpenMP REQUIRED)
# CGAL 5 (header-only, target CGAL::CGAL with GMP and MPFR): the exact 2-D
# kernels of the drawing's crossings. Its configuration would warn about the
# build type, which the top folder sets.
set(CGAL_DO_NOT_WARN_ABOUT_CMAKE_BUILD_TYPE TRUE)
find_package(CGAL REQUIRED)
find_package(TBB REQUIRED)
find_package(tsl-robin-map REQUIRED)  # voxel-key table of the scan point sampler
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs videoio video highgui dnn)
find_package(Boost REQUIRED COMPONENTS system filesystem)
find_package(ZLIB REQUIRED)
# PROJ 9 (target PROJ::proj); its proj.db comes with proj-data.
find_package(PROJ CONFIG REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
# jsoncpp (target JsonCpp::JsonCpp; VTK's find module, reached through PCL,
# may have made it already) and Poco's HTTP, TLS and digest libraries.
if(NOT TARGET JsonCpp::JsonCpp)
  find_package(jsoncpp REQUIRED CONFIG)
endif()
find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Crypto)
# GEOS through its stable C interface (target GEOS::geos_c): the repair and
# measurement of the drawing's polygons.
find_package(GEOS 3.11 REQUIRED CONFIG)
