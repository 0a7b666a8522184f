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

namespace {

uint64_t ReadU64(const std::vector<uint8_t>& bytes, size_t at) {
  return ReadU32(bytes, at) | uint64_t{ReadU32(bytes, at + 4)} << 32;
}

// The entries of the standard index at `at` (its chunk id), which the super
// index says holds `frames` frames in `bytes` bytes.
void ReadStandardIndex(const std::string& path, uint64_t at, uint32_t bytes, uint32_t frames,
                       OpenDmlIndex& index) {
  const std::string where = "standard index at " + std::to_string(at);
  const std::vector<uint8_t> ix = ReadFileBytes(path, at, bytes);
  if (ix.size() != bytes || bytes < 32 || ix[0] != 'i' || ix[1] != 'x' ||
      ReadU32(ix, 4) + 8 > bytes || ix[11] != 1 /* bIndexType: of chunks */) {
    index.problems.push_back(where + ": not a whole ix## chunk of " + std::to_string(bytes) +
                             " bytes");
    return;
  }
  const uint32_t entries = ReadU32(ix, 12);
  const std::string chunkId(ix.begin() + 16, ix.begin() + 20);
  const uint64_t base = ReadU64(ix, 20);
  if (entries != frames || 32 + uint64_t{entries} * 8 > ReadU32(ix, 4) + 8) {
    index.problems.push_back(where + ": " + std::to_string(entries) + " entries, the super " +
                             "index says " + std::to_string(frames));
    return;
  }
  index.framesPerPart.push_back(entries);
  for (uint32_t e = 0; e < entries; ++e) {
    const uint32_t sizeAndFlag = ReadU32(ix, 36 + e * 8);
    const OpenDmlIndex::Frame frame{base + ReadU32(ix, 32 + e * 8), sizeAndFlag & 0x7FFFFFFFu,
                                    (sizeAndFlag & 0x80000000u) == 0};
    const std::vector<uint8_t> head = ReadFileBytes(path, frame.dataAt - 8, 8);
    const bool whole =
        head.size() == 8 && ReadFileBytes(path, frame.dataAt, frame.size).size() == frame.size;
    if (!whole || std::string(head.begin(), head.begin() + 4) != chunkId ||
        ReadU32(head, 4) != frame.size) {
      index.problems.push_back(where + ", entry " + std::to_string(e) + ": not a whole chunk " +
                               chunkId + " of " + std::to_string(frame.size) + " bytes at " +
                               std::to_string(frame.dataAt - 8));
      continue;
    }
    index.frames.push_back(frame);
  }
}

}  // namespace

OpenDmlIndex ReadOpenDmlIndex(const std::string& path) {
  OpenDmlIndex index;
  const std::vector<RiffNode> tree = ReadRiffTree(path);
  const RiffNode* indx = tree.empty() ? nullptr : tree[0].Find("hdrl/strl/indx");
  if (indx == nullptr) {
    index.problems.push_back("no super index");
    return index;
  }
  const std::vector<uint8_t> super = ReadFileBytes(path, indx->offset, indx->size);
  if (super.size() < 24 || super[3] != 0 /* bIndexType: of indexes */) {
    index.problems.push_back("the super index is cut short or not one");
    return index;
  }
  const uint32_t parts = ReadU32(super, 4);
  if (24 + uint64_t{parts} * 16 > super.size()) {
    index.problems.push_back(std::to_string(parts) + " parts, more than the super index holds");
    return index;
  }
  for (uint32_t i = 0; i < parts; ++i) {
    const size_t at = 24 + size_t{i} * 16;
    ReadStandardIndex(path, ReadU64(super, at), ReadU32(super, at + 8), ReadU32(super, at + 12),
                      index);
  }
  return index;
}

uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
  return ReadU16(bytes, at) | static_cast<uint32_t>(ReadU16(bytes, at + 2)) << 16;
}

}  // namespace tlvr::testing
