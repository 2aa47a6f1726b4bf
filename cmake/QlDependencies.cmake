# Every outside package the project builds against, found once for all
# folders. A folder links the imported targets (or the PCL variables) named
# here and finds nothing itself.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(PCL 1.13 REQUIRED COMPONENTS common io kdtree search filters features registration segmentation octree)
find_package(Ceres REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(spdlog REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Sql Test)
find_package(OpenMP REQUIRED)
find_package(TBB REQUIRED)
find_package(Boost REQUIRED COMPONENTS system filesystem)
find_package(ZLIB REQUIRED)
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET GLOBAL libpcap)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
