/*
 * Runs the emulated board in one thread. Start sets up signals, listeners, the pty and the control
 * sources. Run then loops on ppoll, with a timeout taken from the earliest deadline of the demo,
 * network, links, noise and pulses. A request travels from Read or ReadDatagram, possibly through
 * the impaired network, to Receive, Answer, the faults and network_.Hold. ReleaseDue then hands
 * the answer to Transmit, which calls Write or SendTo, and timing_ stamps each step. Links are
 * looked up again by id after any call that can close them, since CloseLink erases from links_.
 */
#include "BoardServer.h"

#include "SerialPacing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written only by the signal handler and read by the loop condition.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

// Time between two DemoStep calls.
constexpr auto kDemoPeriod = std::chrono::milliseconds(400);
// A flood adds to a link only while less than this waits to leave on it.
constexpr std::size_t kFloodBacklog = 4096;

} // namespace

// The core is built from the state file first; the firmware and nAnswer options are applied on top
// of it.
BoardServer::BoardServer(const BoardOptions& options)
    : options_(options), core_(options.stateFile), control_(Commands()) {
    core_.SetFirmware(options.firmware);
    core_.SetNAnswer(options.nAnswer);
}

BoardServer::~BoardServer() = default;

bool BoardServer::Start() {
    // SIGINT and SIGTERM are let through only while the loop waits, so that a stop
    // request can never fall between the check and the wait.
    struct sigaction action {};
    // No SA_RESTART, so a signal interrupts ppoll with EINTR and the loop condition then sees
    // gStop.
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, a write to a peer that has gone fails instead of ending the process,
    // and Write then closes that link.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stops, &waitMask_);
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);

    // A negative port means that listener is not wanted; any listener that fails to open fails
    // Start.
    if ((options_.tcpPort >= 0 && !listeners_.OpenTcp(options_.host, options_.tcpPort)) ||
        (options_.udpPort >= 0 &&
         !listeners_.OpenUdp(options_.udpBind, options_.udpPort, options_.udpGroup)))
        return false;
    if (options_.pty) {
        auto pty =
            PtyLink::Open(nextLinkId_++, options_.ptyLink, options_.modem ? &modem_ : nullptr);
        if (!pty)
            return false;
        // Not an owner: links_ holds the pty, and CloseLink refuses to erase it.
        pty_ = pty.get();
        links_.push_back(std::move(pty));
    }
    if (!options_.controlSocket.empty() && !listeners_.OpenControl(options_.controlSocket))
        return false;
    // Runs the same control commands an operator would, once the ports are open; the trailing
    // blank separates the name from the address, and any reply other than "ok" fails Start.
    for (const auto& [command, address] :
         {std::pair{"blackhole ", options_.blackhole}, std::pair{"station ", options_.station}}) {
        if (address.empty())
            continue;
        if (const std::string reply = Control(command + address); reply != "ok") {
            std::fprintf(stderr, "pylox-board: %s\n", reply.c_str());
            return false;
        }
    }
    if (options_.stdinControl)
        links_.push_back(std::make_unique<ControlLink>(nextLinkId_++, STDIN_FILENO));
    // Sets the byte times of the links that exist now; Accept repeats this for links added later.
    ApplyLineSpeeds();
    // The first demo step is due at once.
    nextDemo_ = Clock::now();
    std::printf("ready\n");
    std::fflush(stdout);
    return true;
}

std::string BoardServer::Control(const std::string& line) {
    return control_.Run(line);
}

std::optional<BoardServer::Clock::time_point> BoardServer::NextWake() const {
    // The earliest of the deadlines that are set; if none is set, Run's ppoll waits for input with
    // no timeout.
    std::optional<Clock::time_point> next;
    const auto maybe = [&](std::optional<Clock::time_point> t) {
        if (t && (!next || *t < *next))
            next = t;
    };
    if (options_.demo)
        maybe(nextDemo_);
    maybe(network_.NextWake());
    for (const auto& link : links_)
        maybe(link->NextWake());
    maybe(noise_.NextWake());
    maybe(pulses_.NextWake());
    return next;
}

void BoardServer::Run() {
    // The line models are kept to the microsecond: the kernel's default timer slack
    // would let every wake-up of a paced or delayed line come up to 50 us late.
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!quit_ && !gStop) {
        // Rebuilt every iteration because links come and go between waits.
        std::vector<pollfd> fds;
        const int dtrWatch = pty_ ? pty_->DtrWatch() : -1;
        // Closed listeners report -1 and are left out; firstLink marks where the link entries
        // begin, and ids runs parallel to them.
        for (int fd : {listeners_.Tcp(), listeners_.Udp(), listeners_.UdpHearing(),
                       listeners_.Control(), dtrWatch})
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        const std::size_t firstLink = fds.size();
        std::vector<uint64_t> ids;
        const bool networkFull = network_.Full();
        for (const auto& link : links_) {
            // While the network is full, stream links are not read, so their bytes stay in the
            // socket; pty and control links are still read.
            const bool hold = networkFull && link->Kind() == LinkKind::Stream;
            fds.push_back({link->Fd(),
                           static_cast<short>((hold ? 0 : POLLIN) | (link->Unsent() ? POLLOUT : 0)),
                           0});
            ids.push_back(link->Id());
        }
        timespec timeout{};
        const auto wake = NextWake();
        if (wake) {
            // An overdue deadline is clamped to 0 so ppoll returns at once; 1.5 s left gives
            // tv_sec 1 and tv_nsec 500000000.
            const auto ns = std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Clock::now()).count());
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        // A signal (EINTR) falls through to the loop check; any other error ends Run.
        if (::ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &waitMask_) < 0 &&
            errno != EINTR)
            break;
        // Before any request is read: a pulse that ends now is seen as ended.
        pulses_.Apply(core_.Status().Bytes(), Clock::now());
        // Every ready listener entry that is not TCP, control or DTR is one of the two UDP
        // sockets.
        for (std::size_t i = 0; i < firstLink; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            if (fds[i].fd == listeners_.Tcp())
                Accept(listeners_.Tcp(), LinkKind::Stream);
            else if (fds[i].fd == listeners_.Control())
                Accept(listeners_.Control(), LinkKind::Control);
            else if (fds[i].fd == dtrWatch)
                pty_->ReadDtr();
            else
                ReadDatagram(fds[i].fd);
        }
        // By id: a control command may close other links on the way.
        for (std::size_t i = firstLink; i < fds.size(); ++i) {
            // The output is flushed before the input is read, and the link is looked up again
            // after Flush because Flush may have closed it.
            Link* link = Find(ids[i - firstLink]);
            if (link && (fds[i].revents & POLLOUT))
                Flush(*link);
            link = Find(ids[i - firstLink]);
            if (link && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                Read(*link);
        }
        // One time, taken after the I/O, is shared by delivery, the pty, the demo, release and the
        // flood.
        const auto now = Clock::now();
        network_.Deliver(now, [this](bool inbound, const NetworkPath::Parcel& parcel,
                                     Clock::time_point due) { Arrive(inbound, parcel, due); });
        ServicePty(now);
        // The next step is set from the current time, so a late loop pushes later steps back
        // instead of bunching them.
        if (options_.demo && now >= nextDemo_) {
            DemoStep(demoStep_++, core_.Status());
            nextDemo_ = now + kDemoPeriod;
        }
        // On the network's schedule, from when each answer was due to leave.
        network_.ReleaseDue(now, [&](const NetworkPath::Parcel& answer, Clock::time_point due) {
            Transmit(answer, due);
        });
        SendFlood(now);
        // Links whose out queue holds bytes while Unsent reports none get flushed here; their ids
        // are gathered first because Flush can erase from links_.
        std::vector<uint64_t> waiting;
        for (const auto& link : links_)
            if (link->out.Queued() > 0 && !link->Unsent())
                waiting.push_back(link->Id());
        for (uint64_t id : waiting)
            if (Link* link = Find(id))
                Flush(*link);
    }
}

// Linear search; nullptr once the link has been closed.
Link* BoardServer::Find(uint64_t id) {
    for (auto& link : links_)
        if (link->Id() == id)
            return link.get();
    return nullptr;
}

void BoardServer::Accept(int listener, LinkKind kind) {
    // Every connection waiting, not one a wake-up: a burst of short connections would
    // otherwise fill the accept queue, and the system would drop the next attempt.
    int fd;
    // accept4 on the non-blocking listener fails once the queue is empty, which ends the loop.
    while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        if (kind == LinkKind::Stream) {
            const int one = 1;
            // Short answer frames leave at once instead of being held back by Nagle's algorithm.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            links_.push_back(std::make_unique<StreamLink>(nextLinkId_++, fd));
        } else {
            links_.push_back(std::make_unique<ControlLink>(nextLinkId_++, fd));
        }
    }
    ApplyLineSpeeds();
}

void BoardServer::CloseLink(Link& link) {
    if (&link == pty_)
        return; // the pseudo-terminal stays for the next caller
    const uint64_t id = link.Id();
    // Destroys the link, so any reference to it is dangling from here on; that is why callers look
    // links up again by id.
    links_.erase(
        std::remove_if(links_.begin(), links_.end(), [&](const auto& l) { return l->Id() == id; }),
        links_.end());
}

void BoardServer::Read(Link& link) {
    char buffer[1024];
    // Standard input stays blocking (its mode is shared with whoever started us);
    // one read after poll reported it readable does not block.
    const ssize_t n = ::read(link.Fd(), buffer, sizeof(buffer));
    // 0 is end of file; any error other than EAGAIN or EINTR also closes the link.
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Whoever steers us on standard input is gone: a board left behind would
        // hold its ports for ever.
        if (link.Fd() == STDIN_FILENO)
            quit_ = true;
        CloseLink(link); // end of a peer
        return;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    const auto now = Clock::now();
    // Only board traffic is timed; control lines open no exchange.
    if (link.Kind() != LinkKind::Control)
        timing_.Read(link.Id(), now);
    switch (link.Kind()) {
    case LinkKind::Control:
        ReadControl(static_cast<ControlLink&>(link), bytes);
        return;
    case LinkKind::Pty:
        // The pty's bytes enter its input line model stamped with now; ServicePty then passes on
        // what the pacing lets through.
        link.in.Push(bytes, now);
        ServicePty(now);
        return;
    case LinkKind::Stream:
        auto& stream = static_cast<StreamLink&>(link);
        if (Orphaned(stream))
            return; // taken off the wire (the peer's kernel sees it delivered), never heard
        // With impairments active, the request travels through the network model and reaches
        // Receive later through Arrive.
        if (network_.impairment.Active())
            network_.SendOnStream(true, {stream.Id(), {}, std::string(bytes)}, stream.inArrival,
                                  now);
        else
            Receive(stream, bytes);
        return;
    }
}

void BoardServer::ReadControl(ControlLink& link, std::string_view bytes) {
    const uint64_t id = link.Id(); // a reply that cannot be written closes the link
    link.Feed(bytes);
    // Complete commands are run one by one; if a failed reply or the command itself closed the
    // link, the rest are skipped.
    while (const auto command = link.NextCommand()) {
        if (!link.Reply(Control(*command)))
            CloseLink(link);
        if (!Find(id))
            return;
    }
    if (link.Overlong() && !link.Reply("error line too long"))
        CloseLink(link);
}

void BoardServer::ReadDatagram(int socket) {
    uint8_t buffer[2048];
    SocketAddress peer;
    // The full buffer size goes in; recvfrom replaces it with the length of the sender's address.
    peer.length = sizeof(peer.address);
    const ssize_t n = ::recvfrom(socket, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&peer.address), &peer.length);
    // Empty datagrams and senders that are neither IPv4 nor IPv6 are ignored.
    if (n <= 0 || (peer.address.ss_family != AF_INET && peer.address.ss_family != AF_INET6))
        return;
    // The flood's UDP target.
    lastUdpPeer_ = peer;
    // All datagrams share link 0, so a new datagram restarts any unfinished datagram exchange.
    timing_.Read(0, Clock::now());
    std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    if (!network_.impairment.Active())
        ReceiveDatagram(bytes, peer);
    else
        network_.SendDatagram(true, {0, peer, std::move(bytes)}, Clock::now());
}

void BoardServer::ReceiveDatagram(std::string_view bytes, const SocketAddress& peer) {
    // Until silentUntil_ passes, datagrams are heard by nobody.
    if (Clock::now() < silentUntil_)
        return;
    // Each datagram stands alone: a frame never spans two of them.
    orvexlink::FrameDecoder decoder(orvexlink::kProtocolAny);
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TZelkBasicMsg request;
    int variant = orvexlink::kProtocolCurrent;
    while (decoder.Next(request, &variant))
        Answer(request, variant, 0, &peer);
}

void BoardServer::Receive(FrameLink& link, std::string_view bytes) {
    if (bytes.empty() || Clock::now() < silentUntil_)
        return; // a silent board hears nothing
    // The link's decoder keeps a partial frame until the next read completes it.
    link.decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TZelkBasicMsg request;
    int variant = orvexlink::kProtocolCurrent;
    while (link.decoder.Next(request, &variant))
        Answer(request, variant, link.Id(), nullptr);
}

void BoardServer::Answer(const TZelkBasicMsg& request, int variant, uint64_t linkId,
                         const SocketAddress* peer) {
    // The board acts on every request it hears (a dropped answer may follow a
    // committed write) and answers in the variant it was asked in.
    timing_.Heard(linkId, Clock::now());
    // The core acts on the request before the faults decide whether the answer is sent at all.
    const TZelkBasicMsg answer = core_.Answer(request);
    if (peer)
        station_.Answer(request, answer, variant, peer->address, peer->length);
    auto out = faults_.Shape(answer, variant);
    if (!out)
        return;
    // Stream answers carry an empty address; Hold applies the fault's delay and repeat, and
    // ReleaseDue later passes the answer to Transmit.
    network_.Hold(
        {linkId, peer ? *peer : SocketAddress{}, std::string(out->bytes.begin(), out->bytes.end())},
        out->delay, out->again, Clock::now());
}

void BoardServer::Transmit(const NetworkPath::Parcel& answer, Clock::time_point at) {
    // Link id 0 marks a datagram, answered to its peer.
    if (answer.linkId == 0) {
        if (!network_.impairment.Active()) {
            timing_.AnswerDue(0, at);
            SendTo(answer.peer, answer.bytes);
        } else if (const auto lands = network_.SendDatagram(false, answer, at)) {
            timing_.AnswerDue(0, *lands);
        }
        return;
    }
    Link* link = Find(answer.linkId);
    if (!link)
        return;
    if (link->Kind() == LinkKind::Pty && !pty_->Reaches())
        return; // no call: the board's words reach nobody
    if (link->Kind() == LinkKind::Stream) {
        auto& stream = static_cast<StreamLink&>(*link);
        if (Orphaned(stream))
            return;
        if (network_.impairment.Active()) {
            network_.SendOnStream(false, answer, stream.outArrival, at);
            timing_.AnswerDue(link->Id(), stream.outArrival);
            return;
        }
    }
    // Due before it is written: the write may be the last of it.
    const auto wireFree = std::max(at, link->out.ClearsAt().value_or(at));
    timing_.AnswerDue(link->Id(),
                      wireFree + link->out.ByteTime() * static_cast<long>(answer.bytes.size()));
    Write(*link, answer.bytes);
}

void BoardServer::Arrive(bool inbound, const NetworkPath::Parcel& parcel, Clock::time_point due) {
    // Only requests record when they arrived; outgoing parcels were already marked due in
    // Transmit.
    if (inbound)
        timing_.Arrived(parcel.linkId, due);
    if (parcel.linkId == 0 && inbound) {
        ReceiveDatagram(parcel.bytes, parcel.peer);
    } else if (parcel.linkId == 0) {
        SendTo(parcel.peer, parcel.bytes);
    } else if (Link* link = Find(parcel.linkId)) {
        if (inbound)
            Receive(static_cast<StreamLink&>(*link), parcel.bytes);
        else
            Write(*link, parcel.bytes);
    }
}

// The send result is ignored: a lost datagram is simply lost.
void BoardServer::SendTo(const SocketAddress& peer, std::string_view bytes) {
    // Taken before: the peer may run and answer before this process stamps anything.
    const auto sent = Clock::now();
    (void)!::sendto(listeners_.Udp(), bytes.data(), bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&peer.address), peer.length);
    timing_.Sent(0, sent);
}

void BoardServer::SendFlood(Clock::time_point now) {
    // nullopt when no flood bytes are due yet.
    const auto chunk = noise_.FloodChunk(now);
    if (!chunk)
        return;
    std::vector<uint64_t> ids;
    // Flooded: streams that are not orphaned, and the pty while it has a call.
    for (const auto& link : links_)
        if ((link->Kind() == LinkKind::Stream && !Orphaned(static_cast<StreamLink&>(*link))) ||
            (link->Kind() == LinkKind::Pty && pty_->Reaches()))
            ids.push_back(link->Id());
    for (uint64_t id : ids)
        if (Link* link = Find(id); link && link->Backlog() < kFloodBacklog)
            Write(*link, *chunk);
    // UDP gets the flood only once a peer has been heard.
    if (listeners_.Udp() >= 0 && lastUdpPeer_.length > 0)
        SendTo(lastUdpPeer_, *chunk);
}

void BoardServer::ApplyLineSpeeds() {
    SerialPacing wire;
    wire.SetBaud(baud_);
    const auto trickle = std::chrono::duration_cast<Clock::duration>(noise_.trickle);
    for (auto& link : links_) {
        if (link->Kind() == LinkKind::Control)
            continue;
        // Only the pty is paced at the serial byte time; output on any line is slowed to at least
        // the trickle's byte time.
        const auto serial = link->Kind() == LinkKind::Pty ? wire.ByteTime() : Clock::duration{0};
        link->in.SetByteTime(serial);
        link->out.SetByteTime(std::max(serial, trickle));
    }
    // An unpaced line still reports 38400 to the modem.
    modem_.settings.speed = baud_ == 0 ? 38400 : baud_;
}

void BoardServer::Write(Link& link, std::string_view bytes) {
    // A failed write closes the link.
    if (!link.Write(bytes))
        CloseLink(link);
    else
        WrittenOut(link);
}

void BoardServer::Flush(Link& link) {
    if (!link.Flush())
        CloseLink(link);
    else
        WrittenOut(link);
}

void BoardServer::WrittenOut(const Link& link) {
    // Only when nothing is left to write can the answer's last byte have gone, so the exchange is
    // stamped with the last write's start.
    if (link.Backlog() == 0)
        timing_.Sent(link.Id(), link.LastWrite());
}

void BoardServer::ServicePty(Clock::time_point now) {
    if (!pty_)
        return;
    // Returns what the pty's line models release by now; Receive ignores an empty result.
    const std::string data = pty_->Service(now);
    if (!data.empty())
        timing_.Arrived(pty_->Id(), pty_->in.Crossed());
    Receive(*pty_, data);
}

void BoardServer::HangUp() {
    std::vector<uint64_t> streams;
    for (const auto& link : links_)
        if (link->Kind() == LinkKind::Stream)
            streams.push_back(link->Id());
    // Ids are gathered first because CloseLink erases from links_.
    for (uint64_t id : streams)
        CloseLink(*Find(id));
    if (options_.modem)
        modem_.CarrierLost(Clock::now()); // its NO CARRIER leaves with the next service
}
