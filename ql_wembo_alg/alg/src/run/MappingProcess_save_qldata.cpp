// The run's result container.
#include "run/Data_combine_tool.h"
#include "run/MappingProcess.h"

Data_combine_tool::Data_combine_tool() : buffer_(1 << 20) {}
Data_combine_tool::~Data_combine_tool() = default;
std::uint64_t Data_combine_tool::file_size_from(const std::string&, std::uint64_t) { return 0; }
bool Data_combine_tool::add_part(const std::string&, const std::string&, std::uint64_t) { return false; }
bool Data_combine_tool::append_file(const std::string&, const std::string&, bool) { return false; }

bool write_trajectory_part(const std::string&, std::uint64_t,
                           std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>,
                           std::vector<double>, Eigen::Matrix4d) {
  return false;
}

std::string MappingProcess::mark_txt_path() const { return project_save_path + project_name + ".MARK.txt"; }

void MappingProcess::saveQldata() {}
