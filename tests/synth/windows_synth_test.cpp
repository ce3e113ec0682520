// The built-in synthesizer as the Windows program links it, run under Wine:
// FluidSynth's real engine rendering offline, its soundfont read through
// Windows' own file calls.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "general_midi_soundfonts.h"
#include "synth_engine.h"
#include "temporary_directory.h"

namespace tastiro {
namespace {

namespace fs = std::filesystem;

constexpr int kViolin = 40;
constexpr float kSilence = 1e-3f;

// What the built-in synthesizer and FluidSynth tell while it lives, down to
// the info messages (FluidSynth's errors become info messages: they are
// mostly expected, as no sound server), not FluidSynth's debug chatter.
class SynthMessages {
public:
    SynthMessages() {
        QLoggingCategory::setFilterRules(QStringLiteral("tastiro.midi=true"));
        previous_ = qInstallMessageHandler(&SynthMessages::Handle);
        texts_.clear();
    }
    ~SynthMessages() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    // The messages that begin with `prefix`.
    static std::vector<std::string> Starting(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& text : texts_)
            if (text.rfind(prefix, 0) == 0) found.push_back(text);
        return found;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtDebugMsg && context.category &&
            std::string(context.category) == "tastiro.midi")
            texts_.push_back(text.toStdString());
    }
    static inline QtMessageHandler previous_ = nullptr;
    static inline std::vector<std::string> texts_;
};

std::string Utf8(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

float Rms(std::span<const float> samples) {
    double sum = 0;
    for (float sample : samples) sum += double(sample) * sample;
    return samples.empty() ? 0.0f : float(std::sqrt(sum / double(samples.size())));
}

// A note on channel 1 with `program`, rendered offline: its first tenth of
// a second, left plus right.
std::vector<float> Strike(SynthEngine& engine, int program, int note) {
    engine.Play(std::vector<uint8_t>{0xC0, uint8_t(program)});
    engine.Play(std::vector<uint8_t>{0x90, uint8_t(note), 127});
    std::vector<float> mono, left(128), right(128);
    while (mono.size() < std::size_t(0.1 * engine.SampleRate())) {
        engine.Render(left, right);
        for (std::size_t i = 0; i < left.size(); ++i) mono.push_back(left[i] + right[i]);
    }
    return mono;
}

class WindowsSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        const testing::GeneralMidiSoundFont& timGm = testing::kGeneralMidiSoundFonts[0];
        ASSERT_TRUE(fs::is_regular_file(timGm.path)) << timGm.path << ": install " << timGm.package;
        fs::copy_file(timGm.path, soundFont);
    }

    testing::TemporaryDirectory folder;
    // A name beyond ASCII, as a user's folder may have: file names reach
    // FluidSynth in UTF-8 and Windows in UTF-16.
    const fs::path soundFont = folder.path() / u8"音色.sf2";
};

// The synthesizer sets up FluidSynth only with settings that this
// FluidSynth has, so that nothing is told when all goes well.
TEST_F(WindowsSynthTest, MakingTheEngineTellsNothing) {
    SynthMessages messages;
    std::unique_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->LoadSoundFont(Utf8(soundFont)));
    EXPECT_EQ(messages.Starting("fluidsynth:"), std::vector<std::string>{});
    EXPECT_EQ(messages.Starting("built-in synthesizer:"), std::vector<std::string>{});
}

// The soundfont file stays open for every later read of its samples, also
// when it is renamed or deleted while the program runs (Windows lets
// neither replace it then, as for the program's own file): an instrument
// first chosen afterwards sounds from the file that was loaded.
TEST_F(WindowsSynthTest, SoundsAreReadFromTheLoadedFileWhateverBecomesOfItsName) {
    const struct {
        const char* what;
        void (*change)(const fs::path& soundFont);
    } cases[] = {
        {"renamed", [](const fs::path& file) { fs::rename(file, fs::path(file) += ".old"); }},
        // The name stays until the last handle closes.
        {"deleted", [](const fs::path& file) { fs::remove(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!fs::exists(soundFont))
            fs::copy_file(testing::kGeneralMidiSoundFonts[0].path, soundFont);
        std::unique_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(engine->LoadSoundFont(Utf8(soundFont)));
        SynthMessages messages;
        c.change(soundFont);  // throws when Windows refuses
        std::vector<float> sound = Strike(*engine, kViolin, 69);
        EXPECT_GT(Rms(sound), 10 * kSilence);
        EXPECT_EQ(messages.Starting("built-in synthesizer:"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tastiro
