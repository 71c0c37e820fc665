/*
 * Takes requests on the caller's thread and ends them there, on a worker thread, or through an
 * abort, a cancel or a close. DeviceControl records each request, picks its answer, and either
 * ends it at once or parks it in m_pending, where the worker finds it when its time comes. Whoever
 * takes an entry out of m_pending, under m_mutex, is the one that completes it, so no request is
 * completed twice. Completion itself runs with the mutex released, because Finish locks it again.
 * Records are referred to by index, which stays valid as m_records only grows.
 */
#include "tests/support/ScriptedDriver.h"

#include <algorithm>
#include <cstring>

namespace fx2::testing {

using platform::IoRequest;
using platform::NtStatus;

// `count` and `data` are independent: With(512, four bytes) reports 512 bytes moved but writes
// only the first four of the output.
Respond Respond::With(DWORD count, std::vector<BYTE> data) {
    Respond r;
    r.kind = Kind::Complete;
    r.count = count;
    r.data = std::move(data);
    return r;
}

Respond Respond::Inline(DWORD count) {
    Respond r;
    r.kind = Kind::Inline;
    r.count = count;
    return r;
}

Respond Respond::Late(std::chrono::milliseconds delay, DWORD count) {
    Respond r;
    r.kind = Kind::Late;
    r.delay = delay;
    r.count = count;
    return r;
}

// The one kind that DeviceControl parks as untimed, so the worker passes over it.
Respond Respond::Never() {
    Respond r;
    r.kind = Kind::Never;
    return r;
}

Respond Respond::Refuse(NtStatus status) {
    Respond r;
    r.kind = Kind::Refuse;
    r.status = status;
    return r;
}

// Keeps Kind::Complete, so the failure arrives through the worker after the request was pending,
// unlike Refuse, which fails the submission itself.
Respond Respond::Fail(NtStatus status, DWORD count) {
    Respond r;
    r.kind = Kind::Complete;
    r.status = status;
    r.count = count;
    return r;
}

// m_worker is the last member declared, so the mutex, the condition variable and the queues exist
// before the thread starts using them.
ScriptedDriver::ScriptedDriver() : m_worker([this] { Worker(); }) {}

ScriptedDriver::~ScriptedDriver() {
    std::vector<Pending> left;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the worker cannot miss it between testing m_stop and going to
        // sleep.
        m_stop = true;
        left.swap(m_pending);
    }
    m_wake.notify_all();
    m_worker.join();
    // The worker has been joined, so these entries belong to this thread alone. The cancel routine
    // is removed before each request is completed.
    for (auto& p : left) {
        p.request->SetCancelRoutine(nullptr);
        p.request->Complete(NtStatus::Cancelled, 0);
    }
}

// Adds to what is already queued, so repeated calls play out in order.
void ScriptedDriver::Script(DWORD code, BYTE endpoint, std::vector<Respond> answers) {
    std::lock_guard lock(m_mutex);
    auto& queue = m_scripts[{code, endpoint}];
    for (auto& a : answers) {
        queue.push_back(std::move(a));
    }
}

void ScriptedDriver::Always(DWORD code, BYTE endpoint, Respond answer) {
    std::lock_guard lock(m_mutex);
    m_defaults[{code, endpoint}] = std::move(answer);
}

void ScriptedDriver::FailOpen(DWORD win32Error) {
    std::lock_guard lock(m_mutex);
    m_openError = win32Error;
}

void ScriptedDriver::IgnoreCancellation(bool ignore) {
    std::lock_guard lock(m_mutex);
    m_ignoreCancellation = ignore;
}

int ScriptedDriver::CancelsAsked() const {
    std::lock_guard lock(m_mutex);
    return m_cancelsAsked;
}

std::vector<RecordedRequest> ScriptedDriver::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<RecordedRequest> ScriptedDriver::RequestsWithCode(DWORD code) const {
    std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> out;
    std::copy_if(m_records.begin(), m_records.end(), std::back_inserter(out),
                 [code](const RecordedRequest& r) { return r.code == code; });
    return out;
}

// An entry leaves m_pending before its request is completed, so zero here does not mean that every
// completion has been delivered.
std::size_t ScriptedDriver::PendingCount() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

int ScriptedDriver::OpenCount() const {
    std::lock_guard lock(m_mutex);
    return m_openCount;
}

DWORD ScriptedDriver::Open() {
    std::lock_guard lock(m_mutex);
    if (m_openError == ERROR_SUCCESS) {
        ++m_openCount;
    }
    return m_openError;
}

void ScriptedDriver::Close() {
    std::vector<Pending> stuck;
    {
        std::lock_guard lock(m_mutex);
        --m_openCount;
        // Requests that ignored their cancellation end with their handle. (Only one handle is
        // ever open on a scripted board at a time.)
        if (m_ignoreCancellation) {
            // Taken out under the lock and finished after it, since Finish locks the mutex itself.
            stuck.swap(m_pending);
        }
    }
    for (auto& p : stuck) {
        Finish(p.record, *p.request, Respond::Fail(NtStatus::Cancelled));
    }
}

// Call with m_mutex held. Only data transfers are looked up by endpoint; other codes use endpoint
// 0, even an abort whose record names a pipe. Queued answers are used up one by one, while a
// default is copied and stays.
Respond ScriptedDriver::NextAnswer(DWORD code, BYTE endpoint, DWORD outputLength) {
    const std::pair<DWORD, BYTE> key{code, code == CTL_DATA_TRANSFER ? endpoint : BYTE{0}};
    auto it = m_scripts.find(key);
    if (it != m_scripts.end() && !it->second.empty()) {
        Respond r = std::move(it->second.front());
        it->second.pop_front();
        return r;
    }
    if (auto d = m_defaults.find(key); d != m_defaults.end()) {
        return d->second;
    }
    return Respond::With(outputLength);
}

NtStatus ScriptedDriver::DeviceControl(const std::shared_ptr<IoRequest>& request,
                                       DWORD& information) {
    const auto input = request->Input();
    const auto output = request->Output();
    RecordedRequest rec;
    rec.code = request->ControlCode();
    rec.input.resize(input.size());
    std::memcpy(rec.input.data(), input.data(), input.size());
    rec.output = output.data();
    rec.outputLength = static_cast<DWORD>(output.size());
    // The size is checked before the endpoint byte is read; a block of another size is recorded
    // with endpoint 0.
    if (rec.code == CTL_DATA_TRANSFER && input.size() == sizeof(TransferBlock)) {
        rec.endpoint = rec.input[offsetof(TransferBlock, ucEndpointAddress)];
    } else if (rec.code == CTL_ABORT_PIPE && input.size() == 1) {
        rec.endpoint = rec.input[0];
    }

    std::unique_lock lock(m_mutex);
    const std::size_t record = m_records.size();
    m_records.push_back(rec);
    Respond answer = NextAnswer(rec.code, rec.endpoint, rec.outputLength);

    // Only a successful Complete answer makes an abort end transfers. One scripted as Late, Inline
    // or failing goes on to the switch below and ends none.
    if (rec.code == CTL_ABORT_PIPE && answer.kind == Respond::Kind::Complete &&
        answer.status == NtStatus::Success) {
        if (!m_ignoreCancellation) {
            // AbortEndpoint takes m_mutex, which is not recursive, so it has to be released around
            // the call.
            lock.unlock();
            AbortEndpoint(rec.endpoint);
            lock.lock();
        }
        m_records[record].ended = true;
        m_records[record].endStatus = NtStatus::Success;
        information = 0;
        return NtStatus::Success;
    }

    switch (answer.kind) {
        case Respond::Kind::Refuse:
            m_records[record].ended = true;
            m_records[record].endStatus = answer.status;
            return answer.status;
        case Respond::Kind::Inline: {
            m_records[record].ended = true;
            m_records[record].endStatus = NtStatus::Success;
            // The count is capped at the output length: 600 scripted for a 512-byte buffer reports
            // 512.
            information = std::min<DWORD>(answer.count, rec.outputLength);
            return NtStatus::Success;
        }
        case Respond::Kind::Complete:
        case Respond::Kind::Late:
        case Respond::Kind::Never:
            break;
    }

    Pending p;
    p.request = request;
    p.record = record;
    p.timed = answer.kind != Respond::Kind::Never;
    // Complete has a delay of zero, so it is due as soon as the worker looks.
    p.due = std::chrono::steady_clock::now() + answer.delay;
    p.answer = std::move(answer);
    m_pending.push_back(std::move(p));
    lock.unlock();

    // The routine holds a weak pointer, so a pending request does not keep the driver alive. The
    // entry is already in m_pending, so a cancel that comes right away can find it.
    std::weak_ptr<ScriptedDriver> self = weak_from_this();
    if (!request->SetCancelRoutine([self, record](IoRequest&) {
            if (auto driver = self.lock()) {
                driver->CancelRecord(record);
            }
        })) {
        CancelRecord(record);
    }
    // Makes the worker work out its next wake-up again; it may be asleep until a later due time,
    // or with none at all.
    m_wake.notify_all();
    return NtStatus::Pending;
}

// Fills the output with the answer's data and completes the request.
void ScriptedDriver::Finish(std::size_t record, IoRequest& request, const Respond& answer) {
    const auto output = request.Output();
    const std::size_t n = std::min(answer.data.size(), output.size());
    if (n > 0) {
        std::memcpy(output.data(), answer.data.data(), n);
    }
    {
        std::lock_guard lock(m_mutex);
        m_records[record].ended = true;
        // Marked before Complete, so a test woken by the completion already sees the record as
        // ended.
        m_records[record].endStatus = answer.status;
    }
    request.SetCancelRoutine(nullptr);
    request.Complete(answer.status, std::min<DWORD>(answer.count, static_cast<DWORD>(output.size())));
}

void ScriptedDriver::AbortEndpoint(BYTE endpoint) {
    std::vector<Pending> aborted;
    {
        std::lock_guard lock(m_mutex);
        // Moves the endpoint's transfers to the back, both groups keeping their submission order.
        // Late answers not yet due are ended too.
        auto split = std::stable_partition(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
            return !(m_records[p.record].code == CTL_DATA_TRANSFER &&
                     m_records[p.record].endpoint == endpoint);
        });
        std::move(split, m_pending.end(), std::back_inserter(aborted));
        m_pending.erase(split, m_pending.end());
    }
    for (auto& p : aborted) {
        Finish(p.record, *p.request, Respond::Fail(NtStatus::Cancelled));
    }
}

void ScriptedDriver::CancelRecord(std::size_t record) {
    std::optional<Pending> found;
    {
        std::lock_guard lock(m_mutex);
        // Counted before the checks below, so ignored cancels and those that come after the
        // request ended count as well.
        ++m_cancelsAsked;
        if (m_ignoreCancellation) {
            return;
        }
        auto it = std::find_if(m_pending.begin(), m_pending.end(),
                               [record](const Pending& p) { return p.record == record; });
        if (it == m_pending.end()) {
            return;
        }
        found = std::move(*it);
        m_pending.erase(it);
    }
    Finish(found->record, *found->request, Respond::Fail(NtStatus::Cancelled));
}

void ScriptedDriver::Worker() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> due;
        // Requests found due in the same pass finish in submission order, not by due time.
        auto split = std::stable_partition(m_pending.begin(), m_pending.end(),
                                           [&](const Pending& p) { return !(p.timed && p.due <= now); });
        std::move(split, m_pending.end(), std::back_inserter(due));
        m_pending.erase(split, m_pending.end());
        if (!due.empty()) {
            lock.unlock();
            for (auto& p : due) {
                Finish(p.record, *p.request, p.answer);
            }
            lock.lock();
            // The lock was released, so m_stop and m_pending may have changed; both are looked at
            // again before sleeping.
            continue;
        }
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& p : m_pending) {
            if (p.timed) {
                next = std::min(next, p.due);
            }
        }
        // With nothing timed, sleeps until notified. Otherwise it wakes at the earliest due time:
        // with requests due in 30 and 50 ms, at 30 first, then at 50. A spurious wake-up only
        // repeats the loop.
        if (next == std::chrono::steady_clock::time_point::max()) {
            m_wake.wait(lock);
        } else {
            m_wake.wait_until(lock, next);
        }
    }
}

ScriptedBoard::ScriptedBoard(std::string path, std::optional<std::string> friendlyName)
    : m_driver(std::make_shared<ScriptedDriver>()),
      m_interfaces(std::make_shared<platform::StaticInterfaces>()) {
    platform::DeviceInterface entry;
    entry.interfaceClass = FX2_INTERFACE_GUID;
    entry.path = std::move(path);
    entry.friendlyName = std::move(friendlyName);
    entry.description = "FX2 USB device";
    entry.driver = m_driver;
    m_interfaces->Add(std::move(entry));
    // Registered once the entry is complete. The registration is the last member, so it is
    // destroyed before the interfaces and the driver.
    m_registration = platform::RegisterProvider(m_interfaces);
}

}  // namespace fx2::testing
