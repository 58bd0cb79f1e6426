// Ogg Opus recordings. The stream layout is ours, not libogg's defaults: the
// serial is a hash of the two header packets, each header has a page of its
// own, and an audio page is closed before a packet is appended once it holds
// 4096 bytes or all 255 lacing values. libogg writes the page structure
// (lacing, continuation, granule of the last packet that ends, CRC) and reads
// the stream back; libopus codes at the recording's own rate.

#include <ogg/ogg.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "history/recording.hpp"

namespace dikto::history::recording {
namespace {

// Written into OpusHead as the pre-skip, in 48 kHz samples. The encoder pads by this amount and
// the decoder drops it again, scaled to its output rate.
constexpr std::uint16_t kPreSkip = 312;
// Bits per second, set through OPUS_SET_BITRATE.
constexpr std::int32_t kBitrate = 32000;
// Capacity of the packet buffer, passed to opus_encode_float as its maximum output size.
constexpr std::size_t kMaxPacketBytes = 6 * 1275 + 12;
constexpr long kPageDataLimit = 4096;
constexpr int kLacingValuesPerPage = 255;
// 120 ms at 48 kHz: the longest Opus packet.
constexpr int kMaxFrameSamples = 5760;

// Appends the low `bytes` bytes of value, least significant first. For example, 0x1234 with 2
// bytes appends 0x34 and then 0x12.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Inverse of put_le: reads from the last byte down, so the bytes 0x34, 0x12 give 0x1234.
std::uint64_t get_le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Builds a 19-byte packet: 8 magic bytes, version, channel count, 2-byte pre-skip, 4-byte input
// rate, 2-byte gain and mapping family. read_opus_head reads the same offsets 8, 9, 10, 12 and 18.
std::string opus_head(std::uint32_t rate) {
  std::string h = "OpusHead";
  h.push_back(1);  // version
  h.push_back(1);  // channels
  put_le(h, kPreSkip, 2);
  put_le(h, rate, 4);
  put_le(h, 0, 2);  // output gain
  h.push_back(0);   // channel mapping family
  return h;
}

// A vendor string with a 4-byte little-endian length prefix, followed by a comment count of zero.
std::string opus_tags() {
  std::string t = "OpusTags";
  const std::string vendor = std::string("dikto (") + opus_get_version_string() + ")";
  put_le(t, vendor.size(), 4);
  t += vendor;
  put_le(t, 0, 4);  // no user comments
  return t;
}

// 32-bit FNV-1a over both header packets; 0 becomes 1.
std::uint32_t stream_serial(std::string_view head, std::string_view tags) {
  std::uint32_t h = 2166136261u;
  // Both packets are hashed as one byte sequence. The head depends only on the rate and the tags
  // only on the library version string, so every recording made at one rate with one library build
  // gets the same serial.
  for (std::string_view part : {head, tags}) {
    for (unsigned char c : part) {
      h ^= c;
      h *= 16777619u;
    }
  }
  return h == 0 ? 1 : h;
}

// Wraps one libogg stream. append queues packets, write_page moves one flushed page into out_, and
// the pending counters track what libogg still holds. close_pages must run before take(), or the
// last packets stay inside libogg.
class OggWriter {
 public:
  explicit OggWriter(std::uint32_t serial) { ogg_stream_init(&os_, static_cast<int>(serial)); }
  ~OggWriter() { ogg_stream_clear(&os_); }
  OggWriter(const OggWriter&) = delete;
  OggWriter& operator=(const OggWriter&) = delete;

  Status append(const unsigned char* data, long size, std::int64_t granule, bool last) {
    // The limits are checked against what is already queued, so the packet that crosses a limit
    // still joins the open page. With 4000 bytes pending, a 200-byte packet is appended, and the
    // page is written before the next packet.
    while (pending_bytes_ >= kPageDataLimit || pending_lacing_ >= kLacingValuesPerPage) {
      if (auto st = write_page(); !st) return st;
    }
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(data);
    p.bytes = size;
    // Only the first packet, OpusHead, marks the beginning of the stream.
    p.b_o_s = packetno_ == 0;
    p.e_o_s = last;
    p.granulepos = granule;
    p.packetno = packetno_++;
    if (ogg_stream_packetin(&os_, &p) != 0) return fail("ogg: packet not accepted");
    pending_bytes_ += size;
    // Ogg lacing values per packet: 100 bytes need 1, and 255 bytes need 2 (255 followed by 0).
    pending_lacing_ += static_cast<int>(size / 255 + 1);
    return ok();
  }

  // Writes out everything appended so far.
  Status close_pages() {
    // Loops until libogg holds nothing. Each write_page subtracts what it wrote.
    while (pending_lacing_ > 0) {
      if (auto st = write_page(); !st) return st;
    }
    return ok();
  }

  std::string take() { return std::move(out_); }

 private:
  Status write_page() {
    ogg_page page;
    // Failing here stops the loops in append and close_pages from spinning when libogg has no page
    // to give.
    if (ogg_stream_flush(&os_, &page) == 0) return fail("ogg: no page to write");
    out_.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
    out_.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
    pending_bytes_ -= page.body_len;
    // Byte 26 of an Ogg page header is its segment count, which is the number of lacing values
    // this page used up.
    pending_lacing_ -= page.header[26];
    return ok();
  }

  ogg_stream_state os_{};
  std::string out_;
  long pending_bytes_ = 0;
  int pending_lacing_ = 0;
  // Packet numbers count header and audio packets together, starting at 0.
  std::int64_t packetno_ = 0;
};

// Frees the codec state on every early return of the functions that own it. The next struct does
// the same for the decoder.
struct OpusEncoderHandle {
  OpusEncoder* enc = nullptr;
  ~OpusEncoderHandle() {
    if (enc) opus_encoder_destroy(enc);
  }
};

struct OpusDecoderHandle {
  OpusDecoder* dec = nullptr;
  ~OpusDecoderHandle() {
    if (dec) opus_decoder_destroy(dec);
  }
};

// The sync state is initialised at construction. The stream state is only initialised once the
// first page supplies a serial, so stream_ready tells the destructor whether to clear it.
struct OggReader {
  ogg_sync_state sync{};
  ogg_stream_state stream{};
  bool stream_ready = false;
  OggReader() { ogg_sync_init(&sync); }
  ~OggReader() {
    ogg_sync_clear(&sync);
    if (stream_ready) ogg_stream_clear(&stream);
  }
  OggReader(const OggReader&) = delete;
  OggReader& operator=(const OggReader&) = delete;
};

struct OpusHeadInfo {
  int channels = 1;
  std::uint32_t input_rate = 0;
  std::uint16_t pre_skip = 0;
};

// The 19-byte minimum guarantees that offset 18 is readable. Any version whose upper four bits are
// zero is accepted. A channel count of 0 is read as 1. Only mapping family 0 with at most two
// channels passes.
Result<OpusHeadInfo> read_opus_head(const ogg_packet& p) {
  if (p.bytes < 19 || std::memcmp(p.packet, "OpusHead", 8) != 0) return fail("ogg opus: missing OpusHead header");
  if ((p.packet[8] & 0xf0) != 0) return fail("ogg opus: unsupported OpusHead version");
  OpusHeadInfo info;
  info.channels = p.packet[9] == 0 ? 1 : p.packet[9];
  info.pre_skip = static_cast<std::uint16_t>(get_le(p.packet + 10, 2));
  info.input_rate = static_cast<std::uint32_t>(get_le(p.packet + 12, 4));
  if (p.packet[18] != 0) return fail("ogg opus: unsupported channel mapping family " + std::to_string(p.packet[18]));
  if (info.channels > 2) return fail("ogg opus: " + std::to_string(info.channels) + " channels without a mapping");
  return info;
}

}  // namespace

// Encodes mono audio in 20 ms frames of rate / 50 samples. Each header gets a page of its own,
// then the audio packets follow. The last packet carries end-of-stream and the exact final
// granule.
Result<std::string> encode_ogg_opus(std::span<const float> samples, std::uint32_t rate) {
  if (!is_opus_rate(rate)) return fail("opus: unsupported sample rate " + std::to_string(rate));
  OpusEncoderHandle encoder;
  int err = OPUS_OK;
  encoder.enc = opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !encoder.enc) return fail("opus: ", opus_strerror(err));
  if (int rc = opus_encoder_ctl(encoder.enc, OPUS_SET_BITRATE(kBitrate)); rc != OPUS_OK) {
    return fail("opus: ", opus_strerror(rc));
  }

  const std::uint64_t n = samples.size();
  // k is the number of 48 kHz samples per input sample. At 16000 Hz, k is 3 and a frame is 320
  // samples.
  const std::uint64_t k = 48000 / rate;
  const std::uint64_t frame = rate / 50;
  // fed is the input plus the pre-skip converted to input samples, rounded up. Example at 16 kHz
  // with n = 16000: (312 + 2) / 3 = 104, so fed is 16104 and packets is 51. final_granule is 312 +
  // 3 * 16000 = 48312.
  const std::uint64_t fed = n + (kPreSkip + k - 1) / k;
  // At least one packet is written even for empty input, so the stream always ends with an
  // end-of-stream packet. With n = 0, fed is 104 and packets is 1.
  const std::uint64_t packets = std::max<std::uint64_t>(1, (fed + frame - 1) / frame);
  const std::int64_t final_granule = kPreSkip + static_cast<std::int64_t>(k * n);

  const std::string head = opus_head(rate);
  const std::string tags = opus_tags();
  OggWriter ogg(stream_serial(head, tags));
  // Closing the pages right after each header gives OpusHead and OpusTags a page each, both with
  // granule 0.
  auto header_page = [&ogg](const std::string& packet) {
    Status st = ogg.append(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<long>(packet.size()), 0,
                           false);
    return st ? ogg.close_pages() : st;
  };
  if (auto st = header_page(head); !st) return std::unexpected(st.error());
  if (auto st = header_page(tags); !st) return std::unexpected(st.error());

  std::vector<float> pcm(frame);
  unsigned char packet[kMaxPacketBytes];
  std::int64_t granule = 0;
  for (std::uint64_t i = 0; i < packets; ++i) {
    // first is clamped to n, so packets that lie wholly past the input, such as the 51st in the
    // example above, are pure silence.
    const std::uint64_t first = std::min(n, i * frame);
    const std::uint64_t end = std::min(n, first + frame);
    // Cleared for every frame, so the tail of a partial frame is silence and not left over from
    // the previous packet.
    std::fill(pcm.begin(), pcm.end(), 0.0f);
    // A sample that is not a number would make the encoder's arithmetic undefined.
    for (std::uint64_t j = first; j < end; ++j) pcm[j - first] = std::isfinite(samples[j]) ? samples[j] : 0.0f;
    const opus_int32 size = opus_encode_float(encoder.enc, pcm.data(), static_cast<int>(frame), packet,
                                              static_cast<opus_int32>(sizeof packet));
    if (size < 0) return fail("opus: ", opus_strerror(size));
    const bool last = i + 1 == packets;
    // The last granule is the exact end of the audio, not the running sum. In the example, 51
    // packets of 960 would give 48960, but 48312 is written.
    if (last) {
      granule = final_granule;
    } else {
      // Counted at 48000 because granule positions are in 48 kHz units whatever the input rate.
      const int duration = opus_packet_get_nb_samples(packet, size, 48000);
      if (duration < 0) return fail("opus: ", opus_strerror(duration));
      granule += duration;
    }
    if (auto st = ogg.append(packet, size, granule, last); !st) return std::unexpected(st.error());
  }
  if (auto st = ogg.close_pages(); !st) return std::unexpected(st.error());
  return ogg.take();
}

// All bytes are given to libogg at once. The serial of the first page picks the stream, its first
// packet must be OpusHead and its second OpusTags, and the rest is audio. Only the first channel
// of each frame is kept, the pre-skip is dropped and the end is cut at the last granule.
Result<Decoded> decode_ogg_opus(std::string_view bytes) {
  OggReader reader;
  char* buffer = ogg_sync_buffer(&reader.sync, static_cast<long>(bytes.size()));
  if (!buffer) return fail("ogg: out of memory");
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&reader.sync, static_cast<long>(bytes.size()));

  std::optional<OpusHeadInfo> head;
  bool tags_seen = false;
  OpusDecoderHandle decoder;
  // Stays 48000 unless OpusHead names a rate that is_opus_rate accepts.
  std::uint32_t out_rate = 48000;
  std::uint64_t k = 1;
  std::uint64_t skip = 0;  // samples per channel still to drop
  std::int64_t last_granule = -1;
  std::vector<float> pcm;
  std::vector<float> out;

  ogg_page page;
  while (true) {
    const int got = ogg_sync_pageout(&reader.sync, &page);
    if (got == 0) break;
    // A negative result means libogg lost sync and skipped bytes, so reading simply continues.
    if (got < 0) continue;  // bytes skipped to the next page
    if (!reader.stream_ready) {
      if (!ogg_page_bos(&page)) return fail("ogg opus: the stream does not begin with a header page");
      ogg_stream_init(&reader.stream, ogg_page_serialno(&page));
      reader.stream_ready = true;
    }
    // pagein refuses pages whose serial differs from the chosen stream, so those pages are
    // skipped.
    if (ogg_stream_pagein(&reader.stream, &page) != 0) continue;  // another logical stream
    // Pages on which no packet ends carry granule -1 and leave the last known value unchanged.
    if (ogg_page_granulepos(&page) >= 0) last_granule = ogg_page_granulepos(&page);

    ogg_packet p;
    while (true) {
      const int packet = ogg_stream_packetout(&reader.stream, &p);
      if (packet == 0) break;
      // A negative result reports a gap in the page sequence.
      if (packet < 0) return fail("ogg opus: a page of the stream is missing");
      if (!head) {
        auto info = read_opus_head(p);
        if (!info) return std::unexpected(info.error());
        head = *info;
        if (is_opus_rate(head->input_rate)) out_rate = head->input_rate;
        k = 48000 / out_rate;
        // Example: OpusHead rate 16000 gives k = 3 and skip = (312 + 2) / 3 = 104 output samples.
        skip = (head->pre_skip + k - 1) / k;
        int err = OPUS_OK;
        decoder.dec = opus_decoder_create(static_cast<opus_int32>(out_rate), head->channels, &err);
        if (err != OPUS_OK || !decoder.dec) return fail("opus: ", opus_strerror(err));
        // Sized for the longest packet at 48 kHz. A lower output rate gives fewer samples per
        // packet, so it always fits.
        pcm.resize(static_cast<std::size_t>(kMaxFrameSamples) * static_cast<std::size_t>(head->channels));
        continue;
      }
      if (!tags_seen) {
        if (p.bytes < 8 || std::memcmp(p.packet, "OpusTags", 8) != 0) {
          return fail("ogg opus: missing OpusTags header");
        }
        tags_seen = true;
        continue;
      }
      const int frames = opus_decode_float(decoder.dec, p.packet, static_cast<opus_int32>(p.bytes), pcm.data(),
                                           kMaxFrameSamples, 0);
      if (frames < 0) return fail("opus: ", opus_strerror(frames));
      // frames counts samples per channel and pcm is interleaved, so index i * channels is the
      // first channel.
      for (int i = 0; i < frames; ++i) {
        if (skip > 0) {
          --skip;
          continue;
        }
        out.push_back(pcm[static_cast<std::size_t>(i) * static_cast<std::size_t>(head->channels)]);
      }
    }
  }
  if (!head) return fail("ogg opus: missing OpusHead header");
  // The end of the stream is trimmed to its last granule position.
  if (last_granule >= 0) {
    // Example: last granule 48312 and pre-skip 312 give 48000 audible samples. At k = 3 that is a
    // limit of 16000, the encoder's n.
    const std::int64_t audible = std::max<std::int64_t>(0, last_granule - head->pre_skip);
    const std::uint64_t limit = static_cast<std::uint64_t>(audible) / k;
    if (out.size() > limit) out.resize(static_cast<std::size_t>(limit));
  }
  return Decoded{std::move(out), out_rate};
}

}  // namespace dikto::history::recording
