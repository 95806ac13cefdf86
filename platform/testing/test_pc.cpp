/*
 * Plays the part of the PC for screen code under test. The overridden calls log a PcEvent through
 * record(), then answer from scripted state, pass the work to MemoryPc, or do nothing more. Two
 * queues drive the script: status_ feeds the status port and pending_keys_ feeds the keyboard,
 * whose front key becomes ready as idle() counts it down. A script that cannot go on ends the test
 * program through fixture_broken().
 */
#include "platform/testing/test_pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvane::platform {

namespace {

// A retrace wait that has read this many default answers in a row cannot
// end: the script is wrong for what the code waits for.
constexpr long endless_wait_reads = 1'000'000;

}  // namespace

void fixture_broken(const char* reason) {
  std::fprintf(stderr, "fixture broken: %s\n", reason);
  // abort() need not flush open streams, so the reason is pushed out first.
  std::fflush(stderr);
  std::abort();
}

TestPc::TestPc(std::uint8_t mode, bool ega) {
  mode_ = mode;
  ega_ = ega;
  enter_always_ = false;
}

std::vector<PcEvent> TestPc::events_of(std::initializer_list<PcEvent::Kind> kinds) const {
  std::vector<PcEvent> out;
  for (const PcEvent& e : events_) {
    if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) out.push_back(e);
  }
  return out;
}

std::size_t TestPc::count(PcEvent::Kind kind) const {
  return static_cast<std::size_t>(std::count_if(
      events_.begin(), events_.end(), [kind](const PcEvent& e) { return e.kind == kind; }));
}

void TestPc::watch(std::uint16_t segment, std::uint16_t offset) {
  // Both bytes of the cell must fit, so the last offset accepted is video_memory_bytes - 2.
  if (offset + 1U >= video_memory_bytes) fixture_broken("watched cell outside the buffer");
  watched_segment_ = segment;
  watched_offset_ = offset;
}

void TestPc::record(PcEvent::Kind kind, std::uint16_t port, std::uint8_t value) {
  PcEvent e{kind, port, value, {}};
  if (watched_segment_) {
    // memory() is used because video_memory() itself calls record() and would recurse without end.
    const std::uint8_t* m = memory(*watched_segment_);
    e.watched = {m[watched_offset_], m[watched_offset_ + 1U]};
  }
  events_.push_back(e);
}

void TestPc::queue_status(std::initializer_list<std::uint8_t> values) {
  status_.insert(status_.end(), values.begin(), values.end());
}

void TestPc::queue_key(KeyStroke key, int idles) {
  if (idles < 0) fixture_broken("negative idle count for a key");
  pending_keys_.push_back({key, idles});
}

void TestPc::take_display() { record(PcEvent::Kind::take_display); }

std::uint8_t* TestPc::video_memory(std::uint16_t segment) {
  // The snapshot is taken before the caller gets the pointer, so what it stores there can first
  // show in a later event.
  record(PcEvent::Kind::video_memory, segment);
  return MemoryPc::video_memory(segment);
}

void TestPc::video_written() { record(PcEvent::Kind::video_written); }

std::uint8_t TestPc::video_mode() {
  record(PcEvent::Kind::video_mode_read, 0, mode_);
  return mode_;
}

void TestPc::set_video_mode(std::uint8_t mode) {
  // Logging comes before the change, so the watched bytes are those from before the mode set. The
  // qualified call below reaches the base version; an unqualified one would call this override
  // again.
  record(PcEvent::Kind::set_video_mode, 0, mode);
  MemoryPc::set_video_mode(mode);
}

void TestPc::set_display_page(std::uint8_t page) {
  record(PcEvent::Kind::set_display_page, 0, page);
  MemoryPc::set_display_page(page);
}

bool TestPc::ega_answers() {
  record(PcEvent::Kind::ega_query, 0, ega_ ? 1 : 0);
  return ega_;
}

void TestPc::set_cursor_shape(std::uint8_t start, std::uint8_t end) {
  // A cursor event uses both fields: the end line goes in port and the start line in value.
  record(PcEvent::Kind::set_cursor_shape, end, start);
  MemoryPc::set_cursor_shape(start, end);
}

void TestPc::set_cursor_position(std::uint8_t row, std::uint8_t col) {
  // Column goes in port and row in value, so row 5, column 10 is logged as port 10, value 5.
  record(PcEvent::Kind::set_cursor_position, col, row);
  MemoryPc::set_cursor_position(row, col);
}

CursorState TestPc::cursor() {
  record(PcEvent::Kind::cursor_read);
  return cursor_;
}

std::uint8_t TestPc::read_port(std::uint16_t port) {
  // Ports other than the status port read as FFh and use up nothing from the script.
  std::uint8_t value = 0xFF;
  if (port == cga_status_port) {
    if (!status_.empty()) {
      value = status_.front();
      status_.pop_front();
      // Only a queued value restarts this count; default reads add up across separate waits, and
      // the 1,000,001st aborts.
      default_reads_ = 0;
    } else if (status_default_) {
      value = *status_default_;
      if (++default_reads_ > endless_wait_reads) {
        fixture_broken("the status port default never ends the retrace wait");
      }
    } else {
      status_toggle_ = !status_toggle_;
      // 09h sets both bit 0 and bit 3, so waits on either bit see it come and go on successive
      // reads.
      value = status_toggle_ ? 0x09 : 0x00;
    }
  }
  // Recorded last, since the event must carry the value that was chosen.
  record(PcEvent::Kind::port_read, port, value);
  return value;
}

void TestPc::write_port(std::uint16_t port, std::uint8_t value) {
  record(PcEvent::Kind::port_write, port, value);
}

std::uint8_t TestPc::bios_mode_control() {
  record(PcEvent::Kind::bios_byte_read, 0, bios_mode_control_);
  return bios_mode_control_;
}

void TestPc::disable_interrupts() { record(PcEvent::Kind::disable_interrupts); }

void TestPc::enable_interrupts() { record(PcEvent::Kind::enable_interrupts); }

bool TestPc::key_waiting() {
  record(PcEvent::Kind::key_query);
  // Only the front key is looked at, so a later key with no idles left still waits its turn.
  return !pending_keys_.empty() && pending_keys_.front().idles == 0;
}

KeyStroke TestPc::read_key() {
  record(PcEvent::Kind::key_read);
  if (pending_keys_.empty() || pending_keys_.front().idles != 0) {
    fixture_broken("a key was read while none was waiting");
  }
  const KeyStroke key = pending_keys_.front().key;
  pending_keys_.pop_front();
  return key;
}

void TestPc::idle() {
  record(PcEvent::Kind::idle);
  if (pending_keys_.empty()) fixture_broken("a key wait with no key queued would never end");
  // Only the front key counts down. With idles 2, a loop of key_waiting() and idle() gets false,
  // false, then true; a key behind it starts counting once this one has been read.
  if (pending_keys_.front().idles > 0) --pending_keys_.front().idles;
}

std::uint16_t TestPc::mouse_driver_reset() {
  record(PcEvent::Kind::mouse_reset);
  return MemoryPc::mouse_driver_reset();
}

void TestPc::mouse_driver_show() {
  record(PcEvent::Kind::mouse_show);
  MemoryPc::mouse_driver_show();
}

void TestPc::mouse_driver_hide() {
  record(PcEvent::Kind::mouse_hide);
  MemoryPc::mouse_driver_hide();
}

MouseStatus TestPc::mouse_driver_status() {
  record(PcEvent::Kind::mouse_status);
  return mouse_;
}

}  // namespace quorvane::platform
