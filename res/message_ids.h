/* Message IDs of the module's string table, as C constants. */
#ifndef TSFL_MESSAGE_IDS_H
#define TSFL_MESSAGE_IDS_H

enum TsflMessageId {
#define TSFL_MESSAGE(id, name, text) name = id,
#include "messages.inc"
#undef TSFL_MESSAGE
};

#endif
