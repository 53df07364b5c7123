#ifndef VORXLABELMGR_LABEL_NOTIFY_H
#define VORXLABELMGR_LABEL_NOTIFY_H

#ifndef __cplusplus
#error "<vorxlabelmgr/label_notify.h> declares C++ functions and types: include it from C++"
#endif

/*
 * Label-change notifications. The publisher binds
 * "ipc:///tmp/vorx_label_manager.socket" and sends each change as one message
 * of two frames: a topic, matched by subscribers as a prefix, then the body.
 * A handle wraps a ZMQSocket of the subscriber type; it is used by one thread
 * at a time and belongs to the caller (delete it as a ZMQSocket*, or keep it
 * until the process ends). These functions do not log; each line they write
 * to standard error goes out in one write, its reason escaped as Logger
 * escapes a record, and leaves the stream's formatting as it was.
 *
 * Who may publish. The endpoint's place is fixed by the system and stays in
 * /tmp by design, so any local user can bind it while the real publisher is
 * not running. A subscriber hears only a publisher that runs as root or as
 * the effective uid that createSubscriber ran with, and takes no data at all
 * from any other. Trust is fixed when the handle is made: a later seteuid of
 * the caller (which glibc applies to every thread) changes it neither for the
 * socket file nor for messages. The subscriber never connects to the endpoint
 * by its name, but opens the socket file itself (no link followed), accepts
 * it only as a socket with exactly one name (bind makes one; a second name is
 * a link to somebody else's socket) owned by root or by that uid (a file no
 * other user can make), and connects to that very file through
 * /proc/self/fd/<n>, so a file put in its place meanwhile is never reached.
 * /proc must therefore be mounted. A file of any other owner is never
 * connected to: its holder receives no connection, so it learns no topics
 * and cannot send, whether it talks or stays silent. The peer credentials of
 * each message are checked as well; a message that fails them is dropped and
 * the connections of the handle are left.
 *
 * When the subscriber joins. subscribeLabelChangeMsg and recvLabelChangeMsg
 * look at the endpoint: the first at once, the second whenever it waits,
 * every 200 ms. A trusted publisher that binds the endpoint (replacing
 * whoever held it) is joined within that time by a subscriber waiting in
 * recvLabelChangeMsg, or at the caller's next call; the library has no
 * thread of its own, so it joins no one between calls, and messages sent
 * before the join are not received, as with any subscriber that joins late.
 * A newer publisher is joined only once nothing waits in the handle's queue,
 * and beside the one before, which is kept until its publisher has gone: no
 * message received is lost to a change of publisher, and none comes twice
 * (while both still run, both are heard). libzmq reconnects a dropped
 * connection only to the socket file it was made to. A handle holds one
 * descriptor of its own (O_PATH, close-on-exec) per publisher joined, until
 * it is deleted or, for one replaced, until a few looks after that publisher
 * has gone. The library sets no limit on the size of a message.
 *
 * Cancellation: only recvLabelChangeMsg is a cancellation point (it waits in
 * a poll(2) of its own; no libzmq call can be cancelled), and a cancel there
 * leaves the handle usable (README, "Threads, fork and cancellation").
 *
 * The lines these functions write go to standard error (std::cerr); the
 * library offers no way to silence them or to hand them to the caller.
 *
 * Signal handlers and descriptors: no function of the library, Logger
 * included, may be called from a signal handler (a record logged from a
 * handler that interrupted another record deadlocks inside log4cpp). The
 * library holds descriptors of its own (the log file, a subscriber handle's
 * socket file, libzmq's), so a program that closes descriptors it did not
 * open (as a child that closes everything above 2 does) must not use the
 * library afterwards, or its records may land in a file of its own.
 */

#include <string>

#include <vorxlabelmgr/export.h>

/* A new handle, neither connected nor subscribed, trusting root and the
 * caller's effective uid of now (above). A handle holds 8 descriptors once it
 * has joined a publisher; when fewer are free, the constructor throws "Failed
 * to create ZMQ context." before libzmq starts the handle's threads (another
 * thread that takes the last descriptors at that very moment, such as the
 * I/O thread of a handle still making its connection, can still make libzmq
 * abort the process). std::bad_alloc and the constructor's
 * std::runtime_error reach the caller; nothing is written. Not a
 * cancellation point. */
VORX_EXPORT void* createSubscriber();

/* Connects the handle to a trusted publisher at the endpoint, if one is there
 * now (above; the publisher need not be running yet), and adds `topic` as a
 * prefix ("" takes every message). 0, or -1 after "Exception: <reason>" on
 * standard error; -1 at once, with nothing written, for a null handle. Not a
 * cancellation point. */
VORX_EXPORT int subscribeLabelChangeMsg(void* handle, const std::string& topic);

/* Waits without time-out for the next matching message of a trusted publisher
 * (above), joining one that binds the endpoint meanwhile, and stores its body
 * in *body: malloc'ed, body length + 1 bytes with a NUL appended, freed by
 * the caller with free(). A message of one frame, or of an untrusted
 * publisher, is skipped; frames after the body are discarded. 0; -1 after
 * "Exception: <reason>" on standard error (*body untouched, e.g. when a
 * signal interrupts the wait for a message; one that comes once the
 * message's first frame is in loses nothing); -1 after "malloc error."
 * (*body is null). A null handle or body is -1 at once: nothing is written
 * or received. A cancellation point, while it waits. */
VORX_EXPORT int recvLabelChangeMsg(void* handle, char** body);

#endif
