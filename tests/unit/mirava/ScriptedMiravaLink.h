/*
 * A MiravaLink whose transfers go to a ScriptedMiravaMachine held through a shared pointer, so
 * several links and the test all see one machine. It keeps its own closed and secure flags, and it
 * uses the Inside guard to count how many operations are running in it at once.
 */
#pragma once

#include "shared/families/mirava/MiravaLink.h"

#include "ScriptedMiravaMachine.h"

#include <atomic>
#include <memory>
#include <string>

// One opening of a ScriptedMiravaMachine: the serial port or the Wi-Fi connections.
class ScriptedMiravaLink : public MiravaLink {
public:
    ScriptedMiravaLink(std::shared_ptr<ScriptedMiravaMachine> machine, std::string name);
    ~ScriptedMiravaLink() override;

    int Write(const unsigned char* data, int length) override;
    int Read(unsigned char* data, int length) override;
    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    void SetReadTimeout(int milliseconds) override;
    void SetSecure(std::shared_ptr<Crypto> crypto) override;
    bool IsOpen() const override { return !m_closed; }
    void Close() override;

    bool Secure() const { return m_secure; }
    const std::string& Name() const { return m_name; }

private:
    // Counts the operations inside the link while one runs.
    class Inside {
    public:
        // The count rises for as long as the guard lives and falls in its destructor, even when
        // the operation leaves by an exception.
        explicit Inside(std::atomic<int>& count) : m_count(count) { ++m_count; }
        ~Inside() { --m_count; }

    private:
        std::atomic<int>& m_count;
    };

    const std::shared_ptr<ScriptedMiravaMachine> m_machine;
    const std::string m_name;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_secure{false};
    std::atomic<int> m_inside{0};
};
