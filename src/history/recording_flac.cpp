// FLAC recordings through libFLAC++, written to and read from memory. The
// encoder seeks back in the buffer at the end to complete STREAMINFO (total
// samples, MD5), as it would in a file.

#include <FLAC++/decoder.h>
#include <FLAC++/encoder.h>

#include <algorithm>
#include <cstring>

#include "history/recording.hpp"
#include "stt/wav.hpp"

namespace dikto::history::recording {
namespace {

// Samples per FLAC block. The same value sets the encoder's blocksize and the chunk size that
// encode_flac hands to each process_interleaved call, so no call carries more than one block.
constexpr std::uint32_t kFlacBlockSize = 4096;

// The encoder's output collects in `out`. Because seek and tell are provided, libFLAC can return
// to an earlier offset. A write there overwrites bytes in place, and a write past the current end
// makes the string longer.
class MemoryFlacEncoder final : public FLAC::Encoder::Stream {
 public:
  std::string out;
  // Set only when growing `out` throws bad_alloc. encode_flac uses it to report "flac write"
  // instead of "flac encode".
  bool write_failed = false;

 protected:
  ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t) override {
    try {
      // Example: `out` holds 100 bytes, pos_ is 4 and 34 bytes arrive. 4 + 34 = 38 is within 100,
      // so those bytes are overwritten and the size stays 100. At pos_ 90 the same write grows the
      // string to 124.
      if (pos_ + bytes > out.size()) out.resize(pos_ + bytes);
      std::memcpy(out.data() + pos_, buffer, bytes);
      pos_ += bytes;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    } catch (const std::bad_alloc&) {
      write_failed = true;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
  }
  ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 absolute_byte_offset) override {
    // A seek past the end is refused, so `out` never gets a gap. An offset equal to size() is
    // accepted, and later writes then append.
    if (absolute_byte_offset > out.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    pos_ = static_cast<std::size_t>(absolute_byte_offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* absolute_byte_offset) override {
    *absolute_byte_offset = pos_;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

 private:
  // Write offset into `out`. A seek can move it back, so it may be less than out.size().
  std::size_t pos_ = 0;
};

// Decoder fed from a view it does not own, so the caller's bytes must outlive decoding. Samples
// arrive frame by frame through write_callback and the rate through metadata_callback. `error`
// holds the first problem reported by either callback.
class MemoryFlacDecoder final : public FLAC::Decoder::Stream {
 public:
  explicit MemoryFlacDecoder(std::string_view in) : in_(in) {}

  // Interleaved samples of every channel, each scaled to the range -1 to just under 1.
  std::vector<float> samples;
  std::uint32_t rate = 0;
  bool has_streaminfo = false;
  std::optional<std::string> error;

 protected:
  ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override {
    // Once every input byte has been handed out, the callback reports end of stream with zero
    // bytes.
    if (pos_ >= in_.size()) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // libFLAC passes its buffer capacity in *bytes. Fewer bytes are copied when less input
    // remains, and *bytes is set to the count actually copied.
    const std::size_t n = std::min(*bytes, in_.size() - pos_);
    std::memcpy(buffer, in_.data() + pos_, n);
    pos_ += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override {
    const std::uint32_t bits = frame->header.bits_per_sample;
    // The shift below needs bits from 1 to 32. At 0, bits - 1 would wrap around.
    if (bits == 0 || bits > 32) {
      error = "flac: unsupported bits per sample " + std::to_string(bits);
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Full scale for a signed sample of `bits` bits. For 16 bits this is 1 << 15 = 32768, so
    // -32768 maps to -1.0 and 32767 to about 0.99997.
    const double scale = static_cast<double>(std::uint64_t{1} << (bits - 1));
    const std::uint32_t channels = frame->header.channels;
    // Sample-major order: one value per channel for each sample index, which produces interleaved
    // output.
    for (std::uint32_t i = 0; i < frame->header.blocksize; ++i) {
      for (std::uint32_t c = 0; c < channels; ++c) samples.push_back(static_cast<float>(buffer[c][i] / scale));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  void metadata_callback(const ::FLAC__StreamMetadata* metadata) override {
    // Only STREAMINFO is used. has_streaminfo tells decode_flac that a FLAC header was actually
    // seen.
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
      rate = metadata->data.stream_info.sample_rate;
      has_streaminfo = true;
    }
  }
  void error_callback(::FLAC__StreamDecoderErrorStatus status) override {
    // Only the first error is kept, so a later one cannot hide its cause.
    if (!error) error = std::string("flac: ") + FLAC__StreamDecoderErrorStatusString[status];
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace

// Clamps the samples to 16-bit PCM and encodes them as mono 16-bit audio. Every setting must be
// made before init(). Each failing stage reports the encoder's state string.
Result<std::string> encode_flac(std::span<const float> samples, std::uint32_t sample_rate) {
  const std::vector<std::int16_t> pcm16 = stt::groq::samples_to_pcm16(samples);
  MemoryFlacEncoder encoder;
  if (!encoder.set_channels(1) || !encoder.set_bits_per_sample(16) || !encoder.set_sample_rate(sample_rate) ||
      !encoder.set_blocksize(kFlacBlockSize)) {
    return fail("flac config: ", encoder.get_state().as_cstring());
  }
  if (const auto init = encoder.init(); init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // An ENCODER_ERROR init status carries no reason of its own; in that case the encoder state
    // describes the cause.
    const char* why = init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR ? encoder.get_state().as_cstring()
                                                                               : FLAC__StreamEncoderInitStatusString[init];
    return fail("flac config: ", why);
  }
  // Blocks of interleaved 32-bit samples, as the encoder takes them.
  std::vector<FLAC__int32> block(kFlacBlockSize);
  // Example: 10000 samples go in as chunks of 4096, 4096 and 1808. With one channel, n samples
  // make n frames.
  for (std::size_t at = 0; at < pcm16.size(); at += kFlacBlockSize) {
    const std::size_t n = std::min<std::size_t>(kFlacBlockSize, pcm16.size() - at);
    // Each int16 widens to FLAC__int32. Entries of `block` past n keep values from the previous
    // chunk, but only n are passed on.
    std::copy_n(pcm16.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
    if (!encoder.process_interleaved(block.data(), static_cast<uint32_t>(n))) {
      return fail(encoder.write_failed ? "flac write: " : "flac encode: ", encoder.get_state().as_cstring());
    }
  }
  // finish() encodes the last partial block and goes back to fill in STREAMINFO, so `out` is
  // complete only after it succeeds.
  if (!encoder.finish()) {
    return fail(encoder.write_failed ? "flac write: " : "flac encode: ", encoder.get_state().as_cstring());
  }
  return std::move(encoder.out);
}

// Checks run in order of specificity: first a callback's own message, then a general processing
// failure, then input that never yielded STREAMINFO. The result is interleaved samples of all
// channels at the STREAMINFO rate.
Result<Decoded> decode_flac(std::string_view bytes) {
  MemoryFlacDecoder decoder(bytes);
  if (const auto init = decoder.init(); init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return fail("flac: ", FLAC__StreamDecoderInitStatusString[init]);
  }
  const bool done = decoder.process_until_end_of_stream();
  if (decoder.error) return fail(*decoder.error);
  if (!done) return fail("flac: ", decoder.get_state().as_cstring());
  if (!decoder.has_streaminfo) return fail("flac: not a FLAC stream");
  return Decoded{std::move(decoder.samples), decoder.rate};
}

}  // namespace dikto::history::recording
