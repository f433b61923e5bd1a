// The game language's multiplayer commands. They run on the main thread, on the engine's one
// NetState (`NetworkState`), and report failure only through their results; nothing is printed.
//
// Player ids travel as texts: a command that takes an id reads the text as a number and truncates it
// to a 32-bit integer. A port text read as a number greater than 0 gives its integer part modulo
// 65536, anything else the default port 26000.
//
// Hosting, joining and the address list first end whatever game ran: its worker, sockets, players
// and their messages.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

// The sender id of the last message taken by TakePlayerMessage; 0 until one is taken.
extern int32_t LastMessageSender;

inline constexpr uint16_t kNetDefaultPort = 26000;
uint16_t NetPortFromText(const EngineString& port);

double StartHosting(const EngineString& port);
// An empty host text means this machine; a name that does not resolve fails the join.
double JoinHost(const EngineString& host, const EngineString& port);
// The new player's id as text, "-1" when the host gave none in time. Names are cut to 127
// characters.
EngineString CreateLocalPlayer(const EngineString& name);
// Tells the host the player leaves (ids below 0 send nothing); always 1.0.
double RemovePlayer(const EngineString& id);
// Receiver 0 means every player; the text is cut to 1024 bytes. 1.0 sent, 0.0 a write failed.
double SendPlayerMessage(const EngineString& sender, const EngineString& receiver,
                         const EngineString& message);
// The oldest message queued for that local player, or an empty text.
EngineString TakePlayerMessage(const EngineString& id);
EngineString LastSenderText();
// 0.0 without an answer.
double QueryPlayerCount();
// "0" without an answer, and for an index that names no visible player.
EngineString QueryPlayerIdAt(double index);
// "NO_DATA" without an answer (an unknown id, or a player without a name).
EngineString QueryPlayerName(const EngineString& id);
// This machine's addresses as "a.b.c.d:26000", joined by "|"; empty when port 26000 cannot be
// opened.
EngineString ListLocalAddresses();
