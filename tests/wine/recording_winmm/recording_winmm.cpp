// A winmm.dll for the end-to-end tests under Wine: it offers MIDI output
// devices of its own and writes every midiOut call made on them, with the
// bytes a device would receive, as one line of a log file. Every other
// function of winmm is forwarded to Wine's own winmm, which lies beside it
// under another name (the exports come from the .def file that the build
// writes).
//
// RECORDING_WINMM_DEVICES: a UTF-8 file with the devices' names, one a line
// (a file, not the variable itself: Wine reads the environment in the
// machine's locale, which need not be UTF-8); unset or empty: no device at
// all. RECORDING_WINMM_LOG: the log file, appended to.
//
// Log lines:
//   open <device> <result> <flags as hex>
//   short <device> <bytes as hex>      a message the device received
//   long <device> <bytes as hex>       a buffer the device received
//   reset <device> | close <device>
//   refused <call> <result>            a call on a handle that is not open
// Its own functions are defined here, not imported.
#define _WINMM_
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxDevices = 8;

struct Device {
    std::wstring name;
    // The handle of the device while it is open, else 0.
    UINT_PTR handle = 0;
};

CRITICAL_SECTION lock;
HANDLE logFile = INVALID_HANDLE_VALUE;
std::vector<Device> devices;
// Each open gets a handle never given before, so that a stale handle is seen
// as one.
UINT_PTR lastHandle = 0x4d00;

std::wstring Environment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

void ReadDevices() {
    const std::wstring path = Environment(L"RECORDING_WINMM_DEVICES");
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    std::size_t start = 0;
    while (start < text.size() && devices.size() < kMaxDevices) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        std::wstring name(line.size(), L'\0');
        name.resize(MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                        name.data(), static_cast<int>(name.size())));
        if (!name.empty()) devices.push_back({name});
        start = end + 1;
    }
}

void OpenLog() {
    const std::wstring path = Environment(L"RECORDING_WINMM_LOG");
    if (path.empty()) return;
    logFile = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One whole line per write, so that a reader never sees half a line and a
// process killed at any moment leaves every line it wrote.
void Write(const std::string& line) {
    if (logFile == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(logFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string HexBytes(const BYTE* bytes, std::size_t count) {
    std::string text;
    char hex[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

// How many bytes a short message puts on the wire, by its status byte.
std::size_t MessageLength(BYTE status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0: return 2;
        case 0xF0:
            if (status == 0xF1 || status == 0xF3) return 2;
            if (status == 0xF2) return 3;
            return 1;
        default: return 3;
    }
}

// The open device a handle names, or nullptr.
Device* OpenDevice(HMIDIOUT handle) {
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(handle);
    for (Device& device : devices)
        if (device.handle != 0 && device.handle == value) return &device;
    return nullptr;
}

std::size_t Number(const Device& device) {
    return static_cast<std::size_t>(&device - devices.data());
}

MMRESULT Refuse(const char* call) {
    Write(std::string("refused ") + call + " " + std::to_string(MMSYSERR_INVALHANDLE));
    return MMSYSERR_INVALHANDLE;
}

// A device number or, as WinMM allows, the handle of an open device.
Device* DeviceById(UINT_PTR id) {
    if (id < devices.size()) return &devices[id];
    return OpenDevice(reinterpret_cast<HMIDIOUT>(id));
}

template <typename Caps, typename Copy>
MMRESULT FillCaps(UINT_PTR id, Caps* caps, UINT size, Copy copyName) {
    EnterCriticalSection(&lock);
    Device* device = DeviceById(id);
    MMRESULT result = MMSYSERR_BADDEVICEID;
    if (device && caps && size >= sizeof(Caps)) {
        std::memset(caps, 0, sizeof(Caps));
        // No registered maker or product.
        caps->wMid = 0xFFFF;
        caps->wPid = 0xFFFF;
        caps->vDriverVersion = 0x0100;
        copyName(device->name, caps->szPname);
        caps->wTechnology = MOD_MIDIPORT;
        caps->wChannelMask = 0xFFFF;
        result = MMSYSERR_NOERROR;
    } else if (device) {
        result = MMSYSERR_INVALPARAM;
    }
    LeaveCriticalSection(&lock);
    return result;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&lock);
        ReadDevices();
        OpenLog();
    }
    return TRUE;
}

UINT WINAPI midiOutGetNumDevs() {
    return static_cast<UINT>(devices.size());
}

MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR id, MIDIOUTCAPSA* caps, UINT size) {
    return FillCaps(id, caps, size, [](const std::wstring& name, char* out) {
        // In the system's ANSI code page, as a real driver's name comes.
        WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, out, MAXPNAMELEN - 1, nullptr, nullptr);
    });
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR id, MIDIOUTCAPSW* caps, UINT size) {
    return FillCaps(id, caps, size, [](const std::wstring& name, wchar_t* out) {
        lstrcpynW(out, name.c_str(), MAXPNAMELEN);
    });
}

MMRESULT WINAPI midiOutOpen(HMIDIOUT* handle, UINT id, DWORD_PTR, DWORD_PTR, DWORD flags) {
    EnterCriticalSection(&lock);
    if (id == MIDI_MAPPER && !devices.empty()) id = 0;
    MMRESULT result = MMSYSERR_NOERROR;
    if (id >= devices.size()) {
        result = MMSYSERR_BADDEVICEID;
    } else if (devices[id].handle != 0) {
        // A port driver serves one client at a time.
        result = MMSYSERR_ALLOCATED;
    } else if (!handle) {
        result = MMSYSERR_INVALPARAM;
    }
    if (result == MMSYSERR_NOERROR) {
        devices[id].handle = ++lastHandle;
        *handle = reinterpret_cast<HMIDIOUT>(devices[id].handle);
    }
    char line[64];
    std::snprintf(line, sizeof line, "open %u %u %lx", id, result, flags);
    Write(line);
    LeaveCriticalSection(&lock);
    return result;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle) {
    EnterCriticalSection(&lock);
    Device* device = OpenDevice(handle);
    MMRESULT result = device ? MMSYSERR_NOERROR : Refuse("close");
    if (device) {
        device->handle = 0;
        Write("close " + std::to_string(Number(*device)));
    }
    LeaveCriticalSection(&lock);
    return result;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message) {
    EnterCriticalSection(&lock);
    Device* device = OpenDevice(handle);
    MMRESULT result = device ? MMSYSERR_NOERROR : Refuse("short");
    if (device) {
        const BYTE bytes[3] = {BYTE(message), BYTE(message >> 8), BYTE(message >> 16)};
        Write("short " + std::to_string(Number(*device)) + " " +
              HexBytes(bytes, MessageLength(bytes[0])));
    }
    LeaveCriticalSection(&lock);
    return result;
}

// Marks a buffer as prepared or not; nothing else needs doing for it here.
static MMRESULT SetPrepared(HMIDIOUT handle, MIDIHDR* header, UINT size, bool prepared) {
    EnterCriticalSection(&lock);
    MMRESULT result =
        OpenDevice(handle) ? MMSYSERR_NOERROR : Refuse(prepared ? "prepare" : "unprepare");
    if (result == MMSYSERR_NOERROR && (!header || size < sizeof(MIDIHDR)))
        result = MMSYSERR_INVALPARAM;
    if (result == MMSYSERR_NOERROR) {
        if (prepared)
            header->dwFlags |= MHDR_PREPARED;
        else
            header->dwFlags &= ~MHDR_PREPARED;
    }
    LeaveCriticalSection(&lock);
    return result;
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    return SetPrepared(handle, header, size, true);
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    return SetPrepared(handle, header, size, false);
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    EnterCriticalSection(&lock);
    Device* device = OpenDevice(handle);
    MMRESULT result = device ? MMSYSERR_NOERROR : Refuse("long");
    if (device && (!header || size < sizeof(MIDIHDR))) result = MMSYSERR_INVALPARAM;
    if (device && result == MMSYSERR_NOERROR) {
        Write("long " + std::to_string(Number(*device)) + " " +
              HexBytes(reinterpret_cast<const BYTE*>(header->lpData), header->dwBufferLength));
        header->dwFlags |= MHDR_DONE;
    }
    LeaveCriticalSection(&lock);
    return result;
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle) {
    EnterCriticalSection(&lock);
    Device* device = OpenDevice(handle);
    MMRESULT result = device ? MMSYSERR_NOERROR : Refuse("reset");
    if (device) Write("reset " + std::to_string(Number(*device)));
    LeaveCriticalSection(&lock);
    return result;
}

MMRESULT WINAPI midiOutGetID(HMIDIOUT handle, UINT* id) {
    EnterCriticalSection(&lock);
    Device* device = OpenDevice(handle);
    MMRESULT result = device ? (id ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM) : Refuse("getid");
    if (result == MMSYSERR_NOERROR) *id = static_cast<UINT>(Number(*device));
    LeaveCriticalSection(&lock);
    return result;
}

MMRESULT WINAPI midiOutGetVolume(HMIDIOUT, DWORD*) {
    return MMSYSERR_NOTSUPPORTED;
}
MMRESULT WINAPI midiOutSetVolume(HMIDIOUT, DWORD) {
    return MMSYSERR_NOTSUPPORTED;
}
MMRESULT WINAPI midiOutCachePatches(HMIDIOUT, UINT, WORD*, UINT) {
    return MMSYSERR_NOTSUPPORTED;
}
MMRESULT WINAPI midiOutCacheDrumPatches(HMIDIOUT, UINT, WORD*, UINT) {
    return MMSYSERR_NOTSUPPORTED;
}
MMRESULT WINAPI midiOutMessage(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR) {
    return MMSYSERR_NOTSUPPORTED;
}

}  // extern "C"
