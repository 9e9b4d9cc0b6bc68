// Playing the clock-set sound never holds up its caller: a missing file
// plays nothing, and a machine without sound gives up at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/canberra_sound.h"
#include "support/test_env.h"

namespace horalta {
namespace {

double SecondsToPlay(Sound& sound, const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  sound.PlayFile(path);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A quarter second of 8 kHz, 8-bit mono silence.
void WriteSilentWav(const std::string& path) {
  const uint32_t samples = 2000;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  out.write("data", 4);
  u32(samples);
  for (uint32_t i = 0; i < samples; ++i) out.put(static_cast<char>(0x80));
}

TEST(CanberraSound, MissingOrUnreadableFilesReturnAtOnce) {
  std::string dir = test::MakeTempDir("horalta-sound");
  CanberraSound sound;
  for (const std::string& path : {std::string(), dir + "/ZEBW.WAV", dir}) {
    EXPECT_LT(SecondsToPlay(sound, path), 2.0) << path;
  }
  test::RemoveTree(dir);
}

TEST(CanberraSound, PlayingReturnsWhenDoneOrWhenThereIsNoSound) {
  std::string dir = test::MakeTempDir("horalta-sound");
  std::string wav = dir + "/ZEBW.WAV";
  WriteSilentWav(wav);
  // The bound that keeps a stuck sound system from holding the run up.
  CanberraSound sound(3000);
  double took = SecondsToPlay(sound, wav);
  EXPECT_LT(took, 10.0);
  test::RemoveTree(dir);
}

TEST(CanberraSound, ASoundServerOrAPlaybackDeviceIsLookedFor) {
  const std::string dir = test::MakeTempDir("horalta-sound-out");
  const std::string runtime = dir + "/runtime", snd = dir + "/snd";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(snd);
  unsetenv("PULSE_SERVER");
  // A capture device and the control are no way out.
  std::ofstream(snd + "/controlC0") << "";
  std::ofstream(snd + "/pcmC0D0c") << "";
  EXPECT_FALSE(SoundOutputAvailable(runtime, snd));
  EXPECT_FALSE(SoundOutputAvailable("", dir + "/missing"));
  std::ofstream(snd + "/pcmC0D0p") << "";
  EXPECT_TRUE(SoundOutputAvailable(runtime, snd));
  std::filesystem::remove(snd + "/pcmC0D0p");
  std::filesystem::create_directories(runtime + "/pulse");
  std::ofstream(runtime + "/pulse/native") << "";
  EXPECT_TRUE(SoundOutputAvailable(runtime, snd));
  std::filesystem::remove_all(runtime + "/pulse");
  std::ofstream(runtime + "/pipewire-0") << "";
  EXPECT_TRUE(SoundOutputAvailable(runtime, snd));
  std::filesystem::remove(runtime + "/pipewire-0");
  setenv("PULSE_SERVER", "tcp:localhost", 1);
  EXPECT_TRUE(SoundOutputAvailable(runtime, snd));
  unsetenv("PULSE_SERVER");
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace horalta
