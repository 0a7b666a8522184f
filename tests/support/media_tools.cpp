#include "support/media_tools.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tlvr::testing {
namespace {

std::string Fourcc(const char* bytes) {
  return std::string(bytes, 4);
}

void ReadChunks(std::ifstream& file, uint64_t begin, uint64_t end, std::vector<RiffNode>& nodes,
                int depth) {
  uint64_t at = begin;
  while (at + 8 <= end) {
    char header[12];
    file.clear();
    file.seekg(static_cast<std::streamoff>(at));
    if (!file.read(header, 8)) return;
    RiffNode node;
    node.id = Fourcc(header);
    node.size = static_cast<uint32_t>(static_cast<uint8_t>(header[4])) |
                static_cast<uint32_t>(static_cast<uint8_t>(header[5])) << 8 |
                static_cast<uint32_t>(static_cast<uint8_t>(header[6])) << 16 |
                static_cast<uint32_t>(static_cast<uint8_t>(header[7])) << 24;
    node.offset = at + 8;
    // A size that was never filled in (0) or reaches past the end: up to the end.
    uint64_t chunkEnd = node.offset + node.size;
    const bool isList = node.id == "RIFF" || node.id == "LIST";
    if (chunkEnd > end || (isList && node.size == 0)) chunkEnd = end;
    if (isList && file.read(header + 8, 4)) {
      node.listType = Fourcc(header + 8);
      node.offset += 4;
      if (depth < 8) ReadChunks(file, node.offset, chunkEnd, node.children, depth + 1);
    }
    nodes.push_back(std::move(node));
    at = chunkEnd + (chunkEnd & 1);
  }
}

}  // namespace

std::map<std::string, std::string> ProbeVideo(const std::string& path, bool countPackets,
                                              std::string* error) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
  if (countPackets) argv.push_back("-count_packets");
  for (const char* a : {"-show_streams", "-of", "default=nw=1"}) argv.push_back(a);
  argv.push_back(path);
  const ToolResult run = RunTool(argv);
  std::map<std::string, std::string> values;
  if (run.exitCode != 0) {
    if (error) *error = "ffprobe failed (" + std::to_string(run.exitCode) + "): " + run.err;
    return values;
  }
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  if (values.empty() && error) *error = "ffprobe found no video stream: " + run.err;
  return values;
}

DecodedVideo DecodeBgra(const std::string& path, int firstFrame) {
  DecodedVideo video;
  const std::map<std::string, std::string> probe = ProbeVideo(path, false, &video.error);
  if (probe.empty()) return video;
  video.width = std::stoi(probe.at("width"));
  video.height = std::stoi(probe.at("height"));
  const ToolResult run =
      RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
               "select=gte(n\\," + std::to_string(firstFrame) + ")", "-fps_mode", "passthrough",
               "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  if (run.exitCode != 0) {
    video.error = "ffmpeg failed (" + std::to_string(run.exitCode) + "): " + run.err;
    return video;
  }
  const size_t frameBytes = static_cast<size_t>(video.width) * video.height * 4;
  if (frameBytes == 0 || run.out.size() % frameBytes != 0) {
    video.error = "ffmpeg gave " + std::to_string(run.out.size()) + " bytes, not whole frames";
    return video;
  }
  for (size_t at = 0; at < run.out.size(); at += frameBytes) {
    video.frames.emplace_back(run.out.begin() + static_cast<std::ptrdiff_t>(at),
                              run.out.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
  }
  return video;
}

const RiffNode* RiffNode::Find(std::string_view path) const {
  const size_t slash = path.find('/');
  const std::string_view step = path.substr(0, slash);
  for (const RiffNode& child : children) {
    if (child.listType != step && !(child.listType.empty() && child.id == step)) continue;
    if (slash == std::string_view::npos) return &child;
    if (const RiffNode* found = child.Find(path.substr(slash + 1))) return found;
  }
  return nullptr;
}

std::vector<RiffNode> ReadRiffTree(const std::string& path) {
  std::vector<RiffNode> nodes;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return nodes;
  const uint64_t size = static_cast<uint64_t>(file.tellg());
  ReadChunks(file, 0, size, nodes, 0);
  return nodes;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
  return ReadU16(bytes, at) | static_cast<uint32_t>(ReadU16(bytes, at + 2)) << 16;
}

}  // namespace tlvr::testing
