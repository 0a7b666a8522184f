#include "support/pipewire_producer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace tlvr::testing {
namespace {

spa_video_format SpaFormat(PipeWireProducer::Order order) {
  switch (order) {
    case PipeWireProducer::Order::BGRx:
      return SPA_VIDEO_FORMAT_BGRx;
    case PipeWireProducer::Order::BGRA:
      return SPA_VIDEO_FORMAT_BGRA;
    case PipeWireProducer::Order::RGBx:
      return SPA_VIDEO_FORMAT_RGBx;
    case PipeWireProducer::Order::RGBA:
      return SPA_VIDEO_FORMAT_RGBA;
  }
  return SPA_VIDEO_FORMAT_BGRx;
}

bool RgbFirst(PipeWireProducer::Order order) {
  return order == PipeWireProducer::Order::RGBx || order == PipeWireProducer::Order::RGBA;
}

}  // namespace

struct PipeWireProducer::Impl {
  int32_t width = 0, height = 0;
  Order order = Order::BGRx;
  std::atomic<bool> sendPictures{true};
  int buffers = 4;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  spa_hook listener{};
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;  // under the loop's lock
  uint32_t node = SPA_ID_INVALID;
  int32_t negotiatedWidth = 0;   // the format's, under the loop's lock
  int added = 0;                 // buffers added since that format, under the loop's lock
  std::string failure;           // the stream's error, under the loop's lock
  std::set<const void*> filled;  // buffers already holding the picture; loop thread only
  Pointer pointer;               // under the loop's lock
  bool pointerSent = false;      // its picture went out; under the loop's lock

  ~Impl();
  bool Start(std::string* error);
  void Fill(spa_buffer* buffer);
  void WritePointer(spa_buffer* buffer);
  const spa_pod* Format(spa_pod_builder* b) const;
};

PipeWireProducer::Impl::~Impl() {
  if (loop != nullptr) pw_thread_loop_stop(loop);
  if (stream != nullptr) pw_stream_destroy(stream);
  if (timer != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
  if (core != nullptr) pw_core_disconnect(core);
  if (context != nullptr) pw_context_destroy(context);
  if (loop != nullptr) pw_thread_loop_destroy(loop);
}

// The picture never changes, so each buffer is drawn once, which keeps a
// full-HD source cheap beside the copies measured against it.
void PipeWireProducer::Impl::Fill(spa_buffer* buffer) {
  spa_data& data = buffer->datas[0];
  const uint32_t stride = static_cast<uint32_t>(width) * 4;
  if (data.data == nullptr || data.maxsize < stride * static_cast<uint32_t>(height)) return;
  data.chunk->offset = 0;
  data.chunk->stride = static_cast<int32_t>(stride);
  data.chunk->size = stride * static_cast<uint32_t>(height);
  if (!filled.insert(data.data).second) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(data.data) + stride * y;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t rgb = Colour(x, y);
      const uint8_t r = rgb >> 16, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
      const uint8_t pixel[4] = {RgbFirst(order) ? r : b, g, RgbFirst(order) ? b : r, 0};
      std::memcpy(row + 4 * x, pixel, 4);
    }
  }
}

// Room for the pointer's place and a picture of up to 64 by 64 pixels.
constexpr uint32_t kPointerMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4;

// The pointer's place into the buffer's cursor meta, when the reader asked
// for one; its picture only into the first such buffer, as desktops send it
// only when it changes.
void PipeWireProducer::Impl::WritePointer(spa_buffer* buffer) {
  auto* cursor = static_cast<spa_meta_cursor*>(
      spa_buffer_find_meta_data(buffer, SPA_META_Cursor, kPointerMetaSize));
  if (cursor == nullptr || pointer.width <= 0) return;
  cursor->id = 1;
  cursor->flags = 0;
  cursor->position = {pointer.x, pointer.y};
  cursor->hotspot = {pointer.hotX, pointer.hotY};
  cursor->bitmap_offset = 0;
  if (pointerSent) return;
  pointerSent = true;
  cursor->bitmap_offset = sizeof(spa_meta_cursor);
  auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
  const bool bgra = pointer.order == Order::BGRA;
  bitmap->format = bgra ? SPA_VIDEO_FORMAT_BGRA : SPA_VIDEO_FORMAT_RGBA;
  bitmap->size = {static_cast<uint32_t>(pointer.width), static_cast<uint32_t>(pointer.height)};
  bitmap->stride = pointer.width * 4;
  bitmap->offset = sizeof(spa_meta_bitmap);
  auto* bytes = SPA_PTROFF(bitmap, bitmap->offset, uint8_t);
  for (const uint32_t argb : pointer.pixels) {
    const uint8_t a = argb >> 24, r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
    const uint8_t pixel[4] = {bgra ? b : r, g, bgra ? r : b, a};
    std::memcpy(bytes, pixel, 4);
    bytes += 4;
  }
}

namespace {

PipeWireProducer::Impl* Self(void* data) {
  return static_cast<PipeWireProducer::Impl*>(data);
}

void OnState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  Self(data)->state = state;
  if (error != nullptr) Self(data)->failure = error;
  Self(data)->node = pw_stream_get_node_id(Self(data)->stream);
  pw_thread_loop_signal(Self(data)->loop, false);
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_video_info_raw format{};
  if (spa_format_video_raw_parse(param, &format) < 0) return;
  Self(data)->negotiatedWidth = static_cast<int32_t>(format.size.width);
  Self(data)->added = 0;
  Self(data)->filled.clear();  // new buffers follow, perhaps at the old ones' addresses
  const int32_t stride = Self(data)->width * 4;
  const int count = Self(data)->buffers;
  uint8_t space[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof space);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(count, count, count), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * Self(data)->height), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  // The pointer beside the pictures, for a reader that asks for it.
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(kPointerMetaSize)));
  pw_stream_update_params(Self(data)->stream, params, 2);
}

void OnAddBuffer(void* data, pw_buffer*) {
  ++Self(data)->added;
  pw_thread_loop_signal(Self(data)->loop, false);
}

void OnProcess(void* data) {
  pw_buffer* buffer = pw_stream_dequeue_buffer(Self(data)->stream);
  if (buffer == nullptr) return;
  Self(data)->Fill(buffer->buffer);
  Self(data)->WritePointer(buffer->buffer);
  pw_stream_queue_buffer(Self(data)->stream, buffer);
}

void OnTimer(void* data, uint64_t) {
  if (Self(data)->state == PW_STREAM_STATE_STREAMING && Self(data)->sendPictures) {
    pw_stream_trigger_process(Self(data)->stream);
  }
}

pw_stream_events Events() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = OnState;
  events.param_changed = OnParamChanged;
  events.add_buffer = OnAddBuffer;
  events.process = OnProcess;
  return events;
}
const pw_stream_events kEvents = Events();

}  // namespace

// The one format offered: the picture's size and byte order, 30 a second.
const spa_pod* PipeWireProducer::Impl::Format(spa_pod_builder* b) const {
  spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  spa_fraction rate{30, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SpaFormat(order)), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

bool PipeWireProducer::Impl::Start(std::string* error) {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
  loop = pw_thread_loop_new("test-producer", nullptr);
  context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  pw_thread_loop_start(loop);
  pw_thread_loop_lock(loop);
  core = pw_context_connect(context, nullptr, 0);
  if (core != nullptr) {
    stream = pw_stream_new(
        core, "tlvr-test-screen",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", nullptr));
    pw_stream_add_listener(stream, &listener, &kEvents, this);
    uint8_t space[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof space);
    const spa_pod* format = Format(&b);
    pw_stream_connect(
        stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), &format,
        1);
    timer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), OnTimer, this);
    timespec interval{0, 33'000'000};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &interval, &interval, false);
    // The node has its id once the stream has reached the daemon.
    while (node == SPA_ID_INVALID && state != PW_STREAM_STATE_ERROR) {
      if (pw_thread_loop_timed_wait(loop, 5) != 0) break;
    }
  }
  pw_thread_loop_unlock(loop);
  if (node == SPA_ID_INVALID) {
    if (error != nullptr) {
      *error = core == nullptr   ? std::string("no PipeWire daemon: ") + std::strerror(errno)
               : failure.empty() ? "the node did not appear"
                                 : "the stream failed: " + failure;
    }
    return false;
  }
  return true;
}

std::unique_ptr<PipeWireProducer> PipeWireProducer::Start(int32_t width, int32_t height,
                                                          Order order, std::string* error,
                                                          bool sendPictures, int buffers) {
  auto impl = std::make_unique<Impl>();
  impl->sendPictures = sendPictures;
  impl->buffers = buffers;
  impl->width = width;
  impl->height = height;
  impl->order = order;
  if (!impl->Start(error)) return nullptr;
  return std::unique_ptr<PipeWireProducer>(new PipeWireProducer(std::move(impl)));
}

PipeWireProducer::PipeWireProducer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWireProducer::~PipeWireProducer() = default;

uint32_t PipeWireProducer::Node() const {
  return impl_->node;
}

void PipeWireProducer::SetSending(bool send) {
  impl_->sendPictures = send;
}

void PipeWireProducer::SendPointer(const Pointer& pointer) {
  pw_thread_loop_lock(impl_->loop);
  impl_->pointer = pointer;
  impl_->pointerSent = false;
  pw_thread_loop_unlock(impl_->loop);
}

bool PipeWireProducer::Resize(int32_t width, int32_t height) {
  Impl& impl = *impl_;
  pw_thread_loop_lock(impl.loop);
  impl.width = width;
  impl.height = height;
  impl.filled.clear();
  uint8_t space[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof space);
  const spa_pod* format = impl.Format(&b);
  pw_stream_update_params(impl.stream, &format, 1);
  while (impl.negotiatedWidth != width || impl.added < impl.buffers) {
    if (pw_thread_loop_timed_wait(impl.loop, 5) != 0) break;
  }
  const bool resized = impl.negotiatedWidth == width && impl.added >= impl.buffers;
  pw_thread_loop_unlock(impl.loop);
  return resized;
}

uint32_t PipeWireProducer::Colour(int32_t x, int32_t y) {
  const uint32_t r = (x * 7 + y) & 0xFF, g = (y * 5 + 3) & 0xFF, b = (x ^ y) & 0xFF;
  return r << 16 | g << 8 | b;
}

}  // namespace tlvr::testing
