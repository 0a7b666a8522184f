#include "platform/screen/portal/pipewire_frames.h"

#include "platform/screen/portal/pipewire_pointer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace tlvr {
namespace {

void InitPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// What we accept: 32-bit pictures in memory PipeWire can map for us (no
// modifier property, so no GPU buffers), any size and rate.
const spa_pod* AcceptedFormats(spa_pod_builder* b) {
  spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
  spa_fraction defaultRate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
}

const spa_pod* MappableBuffers(spa_pod_builder* b) {
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
}

const spa_pod* HeaderMeta(spa_pod_builder* b) {
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
}

// When the desktop showed the picture in `buffer`: its header's time stamp
// when that is on our clock (a stamp further than 10 s from now is on some
// other), else `now`.
int64_t ShownAt(const spa_buffer* buffer, int64_t now) {
  constexpr int64_t kSameClock = 10'000'000'000;
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  if (header == nullptr || header->pts <= 0) return now;
  const int64_t pts = header->pts;
  return (pts > now - kSameClock && pts < now + kSameClock) ? pts : now;
}

// Copies the rows of `frame` into `to`, packed, and points `frame` there.
void CopyRows(VideoFrame& frame, std::vector<uint8_t>& to) {
  const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
  to.resize(rowBytes * frame.height);
  for (int32_t y = 0; y < frame.height; ++y) {
    std::memcpy(to.data() + rowBytes * y, frame.pixels + frame.stride * y, rowBytes);
  }
  frame.pixels = to.data();
  frame.stride = rowBytes;
}

}  // namespace

// One stream of the connection. Everything below `mutex` is shared with
// readers; the rest belongs to PipeWire's thread once it runs (or to whoever
// holds the thread loop's lock).
struct FrameStream {
  pw_stream* stream = nullptr;
  spa_hook listener{};
  uint32_t node = 0;
  spa_video_info_raw format{};
  bool haveFormat = false;
  int buffers = 0;             // how many the stream has
  std::vector<uint8_t> spare;  // the next copy, when pictures are copied
  pw_buffer* held = nullptr;   // the buffer `latest` shows, kept from PipeWire
  bool wantPointer = false;    // the mouse pointer is asked for beside the pictures

  std::mutex mutex;
  std::condition_variable changed;
  VideoFrame latest;          // guarded by mutex
  std::vector<uint8_t> kept;  // guarded by mutex; `latest`'s pixels when copied
  int64_t arrivedAtNs = 0;    // guarded by mutex; when the latest picture came
  std::string lost;           // guarded by mutex; why the stream is gone
  // Guarded by mutex: the mouse pointer as the stream last sent it, its
  // picture kept from the last time it came (it comes only when it changes),
  // and whether it lies over the stream.
  PointerImage pointer;
  bool pointerShown = false;

  void MarkLost(const std::string& why);
  void TakeFormat(const spa_pod* param);
  bool Describe(const spa_buffer* buffer, VideoFrame& frame) const;
  void TakePointer(const spa_buffer* buffer);
  pw_buffer* TakePicture(pw_buffer* buffer);
  void LetGo(pw_buffer* buffer);
};

// The connection, shared by its streams.
struct PipeWireFrames::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook coreListener{}, registryListener{};
  std::vector<std::unique_ptr<FrameStream>> streams;  // fixed once connected

  ~Impl();
  bool Start(int fd, std::string* error);
  bool AddStream(FrameStream& s, std::string* error);
};

PipeWireFrames::Impl::~Impl() {
  if (loop != nullptr) pw_thread_loop_stop(loop);
  for (auto& s : streams) {
    s->held = nullptr;  // nobody reads any more: no copy as its buffer goes
    if (s->stream != nullptr) pw_stream_destroy(s->stream);
  }
  if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  if (core != nullptr) pw_core_disconnect(core);
  if (context != nullptr) pw_context_destroy(context);
  if (loop != nullptr) pw_thread_loop_destroy(loop);
}

void FrameStream::MarkLost(const std::string& why) {
  std::lock_guard lock(mutex);
  if (lost.empty()) lost = why;
  changed.notify_all();
}

void FrameStream::TakeFormat(const spa_pod* param) {
  uint32_t mediaType = 0, mediaSubtype = 0;
  haveFormat = param != nullptr && spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 &&
               mediaType == SPA_MEDIA_TYPE_video && mediaSubtype == SPA_MEDIA_SUBTYPE_raw &&
               spa_format_video_raw_parse(param, &format) >= 0;
  if (!haveFormat) return;
  uint8_t space[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof space);
  // Each picture's time stamp too, so that a stream that lags behind the
  // screen can be told apart from one that shows it as it is now.
  const spa_pod* params[] = {MappableBuffers(&b), HeaderMeta(&b),
                             wantPointer ? PointerMeta(&b) : nullptr};
  pw_stream_update_params(stream, params, wantPointer ? 3 : 2);
}

// Takes what `buffer` says of the mouse pointer, if anything: where it is
// (or that it left the stream), and its picture when that changed. The
// picture is read before the lock is taken: readers wait only for the swap.
void FrameStream::TakePointer(const spa_buffer* buffer) {
  if (!wantPointer) return;
  const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
  if (meta == nullptr || meta->data == nullptr || meta->size < sizeof(spa_meta_cursor)) return;
  const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
  // Desktops send id 0 on the streams of the monitors the pointer is not on.
  const bool shown = spa_meta_cursor_is_valid(cursor);
  const size_t at = cursor->bitmap_offset;
  const auto* bitmap = SPA_PTROFF(cursor, at, const spa_meta_bitmap);
  // Without a picture (offset 0, or format 0) the picture has not changed.
  const bool newPicture = shown && at >= sizeof(spa_meta_cursor) &&
                          at + sizeof(spa_meta_bitmap) <= meta->size &&
                          spa_meta_bitmap_is_valid(bitmap);
  PointerImage picture;
  if (newPicture) ReadPointerPicture(*bitmap, meta->size - at, picture);
  std::lock_guard lock(mutex);
  pointerShown = shown;
  if (!shown) return;
  pointer.x = cursor->position.x;
  pointer.y = cursor->position.y;
  if (!newPicture) return;
  pointer.hotX = cursor->hotspot.x;
  pointer.hotY = cursor->hotspot.y;
  pointer.width = picture.width;
  pointer.height = picture.height;
  pointer.pixels.swap(picture.pixels);
}

// Fills `frame` with the picture in `buffer`; false when it carries none
// (an empty chunk only moves the pointer, say) or one that does not fit
// its memory, which is dropped rather than read past.
bool FrameStream::Describe(const spa_buffer* buffer, VideoFrame& frame) const {
  const spa_data& data = buffer->datas[0];
  if (!haveFormat || data.data == nullptr || data.chunk == nullptr || data.chunk->size == 0 ||
      (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
    return false;
  }
  const int32_t width = static_cast<int32_t>(format.size.width);
  const int32_t height = static_cast<int32_t>(format.size.height);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const size_t stride = data.chunk->stride > 0 ? static_cast<size_t>(data.chunk->stride) : rowBytes;
  const size_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
  if (width <= 0 || height <= 0 || stride < rowBytes ||
      offset + stride * (height - 1) + rowBytes > data.maxsize) {
    return false;
  }
  frame.width = width;
  frame.height = height;
  frame.stride = stride;
  frame.rgbOrder = format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
  frame.pixels = static_cast<const uint8_t*>(data.data) + offset;
  return true;
}

// Makes the picture in `buffer`, if it carries one, the latest. Returns the
// buffer PipeWire may have back now: the one shown before, or `buffer`
// itself when it carries no picture or its picture was copied.
pw_buffer* FrameStream::TakePicture(pw_buffer* buffer) {
  VideoFrame frame;
  if (!Describe(buffer->buffer, frame)) return buffer;
  const int64_t now = PipeWireFrames::NowNs();
  frame.shownAtNs = ShownAt(buffer->buffer, now);
  // Holding a buffer leaves the producer the others; with fewer than three
  // it could run short and stall, so the picture is copied instead.
  const bool hold = buffers >= 3;
  if (!hold) CopyRows(frame, spare);
  pw_buffer* giveBack = buffer;
  {
    std::lock_guard lock(mutex);
    latest = frame;
    if (hold) {
      giveBack = std::exchange(held, buffer);
    } else {
      std::swap(spare, kept);
    }
    arrivedAtNs = now;
    changed.notify_all();
  }
  return giveBack;
}

// PipeWire takes `buffer` away (the stream renegotiates or ends): when it
// holds the latest picture, that picture is copied out first.
void FrameStream::LetGo(pw_buffer* buffer) {
  --buffers;
  if (buffer != held) return;
  std::lock_guard lock(mutex);
  CopyRows(latest, kept);
  held = nullptr;
}

namespace {

PipeWireFrames::Impl* Connection(void* data) {
  return static_cast<PipeWireFrames::Impl*>(data);
}

FrameStream* Self(void* data) {
  return static_cast<FrameStream*>(data);
}

void OnCoreError(void* data, uint32_t id, int, int res, const char* message) {
  if (id != PW_ID_CORE) return;
  const std::string why =
      std::string("the connection to PipeWire broke: ") + (message ? message : spa_strerror(res));
  for (auto& s : Connection(data)->streams) s->MarkLost(why);
}

void OnGlobalRemoved(void* data, uint32_t id) {
  for (auto& s : Connection(data)->streams) {
    if (id == s->node) s->MarkLost("the screen's PipeWire stream ended");
  }
}

void OnStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR) {
    Self(data)->MarkLost(std::string("the screen's PipeWire stream failed: ") +
                         (error ? error : "no reason given"));
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    Self(data)->MarkLost("the screen's PipeWire stream was disconnected");
  }
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  if (id == SPA_PARAM_Format) Self(data)->TakeFormat(param);
}

void OnAddBuffer(void* data, pw_buffer*) {
  ++Self(data)->buffers;
}

void OnRemoveBuffer(void* data, pw_buffer* buffer) {
  Self(data)->LetGo(buffer);
}

// Of the buffers waiting, only the newest with a picture is kept; the
// others go straight back.
void OnProcess(void* data) {
  FrameStream& s = *Self(data);
  pw_buffer* newest = nullptr;
  while (pw_buffer* next = pw_stream_dequeue_buffer(s.stream)) {
    s.TakePointer(next->buffer);
    VideoFrame unused;
    if (!s.Describe(next->buffer, unused)) {
      pw_stream_queue_buffer(s.stream, next);
      continue;
    }
    if (newest != nullptr) pw_stream_queue_buffer(s.stream, newest);
    newest = next;
  }
  if (newest == nullptr) return;
  if (pw_buffer* giveBack = s.TakePicture(newest)) pw_stream_queue_buffer(s.stream, giveBack);
}

pw_core_events CoreEvents() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = OnCoreError;
  return events;
}
pw_registry_events RegistryEvents() {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global_remove = OnGlobalRemoved;
  return events;
}
pw_stream_events StreamEvents() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = OnStreamState;
  events.param_changed = OnParamChanged;
  events.add_buffer = OnAddBuffer;
  events.remove_buffer = OnRemoveBuffer;
  events.process = OnProcess;
  return events;
}
const pw_core_events kCoreEvents = CoreEvents();
const pw_registry_events kRegistryEvents = RegistryEvents();
const pw_stream_events kStreamEvents = StreamEvents();

}  // namespace

bool PipeWireFrames::Impl::AddStream(FrameStream& s, std::string* error) {
  s.stream = pw_stream_new(core, "telvrin",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  int result = -1;
  if (s.stream != nullptr) {
    pw_stream_add_listener(s.stream, &s.listener, &kStreamEvents, &s);
    uint8_t space[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof space);
    const spa_pod* formats = AcceptedFormats(&b);
    result = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, s.node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        &formats, 1);
  }
  if (result < 0) {
    if (error != nullptr) {
      *error =
          std::string("could not connect to the screen's PipeWire stream: ") + spa_strerror(result);
    }
    return false;
  }
  return true;
}

bool PipeWireFrames::Impl::Start(int fd, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  loop = pw_thread_loop_new("telvrin-screen", nullptr);
  if (loop == nullptr) return ::close(fd), fail("could not start PipeWire's thread");
  context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  if (context == nullptr) return ::close(fd), fail("could not create a PipeWire context");
  if (pw_thread_loop_start(loop) < 0) return ::close(fd), fail("could not start PipeWire's thread");
  pw_thread_loop_lock(loop);
  core = pw_context_connect_fd(context, fd, nullptr, 0);  // owns fd from here on
  bool connected = core != nullptr;
  if (connected) {
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
    for (auto& s : streams) {
      connected = AddStream(*s, error);
      if (!connected) break;
    }
  }
  pw_thread_loop_unlock(loop);
  if (core == nullptr) return fail("could not connect to PipeWire through the portal's remote");
  return connected;
}

std::unique_ptr<PipeWireFrames> PipeWireFrames::Connect(int fd, const std::vector<uint32_t>& nodes,
                                                        std::string* error, bool pointer) {
  InitPipeWireOnce();
  auto impl = std::make_unique<Impl>();
  for (uint32_t node : nodes) {
    impl->streams.push_back(std::make_unique<FrameStream>());
    impl->streams.back()->node = node;
    impl->streams.back()->wantPointer = pointer;
  }
  if (!impl->Start(fd, error)) return nullptr;
  return std::unique_ptr<PipeWireFrames>(new PipeWireFrames(std::move(impl)));
}

PipeWireFrames::PipeWireFrames(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWireFrames::~PipeWireFrames() = default;

bool PipeWireFrames::WaitForFirstFrame(size_t i, std::chrono::milliseconds timeout) {
  FrameStream& s = *impl_->streams.at(i);
  std::unique_lock lock(s.mutex);
  s.changed.wait_for(lock, timeout, [&] { return s.latest.width > 0 || !s.lost.empty(); });
  return s.latest.width > 0;
}

bool PipeWireFrames::WaitUntilCurrent(size_t i, int64_t sinceNs, std::chrono::milliseconds settle,
                                      std::chrono::milliseconds quiet,
                                      std::chrono::milliseconds timeout) {
  using std::chrono::nanoseconds;
  FrameStream& s = *impl_->streams.at(i);
  const int64_t settledNs = sinceNs + nanoseconds(settle).count();
  const int64_t quietNs = nanoseconds(quiet).count();
  const int64_t endNs = NowNs() + nanoseconds(timeout).count();
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (!s.lost.empty()) return false;
    const int64_t now = NowNs();
    if (s.latest.width > 0 && s.latest.shownAtNs >= settledNs) return true;
    // Quiet since the moment and since the last picture: the screen is
    // still, and the latest picture shows it.
    const int64_t quietSince = std::max(sinceNs, s.arrivedAtNs);
    if (now - quietSince >= quietNs) return true;
    if (now >= endNs) return false;
    const int64_t wakeNs = std::min(endNs, quietSince + quietNs);
    s.changed.wait_for(lock, nanoseconds(wakeNs - now));
  }
}

int64_t PipeWireFrames::NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::string PipeWireFrames::Read(size_t i, const std::function<void(const VideoFrame&)>& use) {
  FrameStream& s = *impl_->streams.at(i);
  std::lock_guard lock(s.mutex);
  if (!s.lost.empty()) return s.lost;
  VideoFrame frame = s.latest;
  frame.pointer = s.pointerShown && !s.pointer.Empty() ? &s.pointer : nullptr;
  use(frame);
  return "";
}

}  // namespace tlvr
