#pragma once

// A TCP listener on 127.0.0.1 at a port the system picks, closed when the object goes.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 1);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Listening() const { return m_fd >= 0; }
    int Port() const { return m_port; }
    int Descriptor() const { return m_fd; }
    // The next connection's descriptor (close-on-exec), or -1.
    int Accept() const;
    void Close();

private:
    int m_fd = -1;
    int m_port = 0;
};
