/*
 * Builds the process-wide table of index kinds on the first call of Compose() and hands out that
 * same table from then on. Build makes one object per handler class and files it under each kind
 * number it serves, next to the entry codecs of the chained kinds.
 */
#include "DB/core/index/compose.h"

#include "DB/core/index/btree_handler.h"
#include "DB/core/index/compose_chain_handler.h"
#include "DB/core/index/primary_handler.h"
#include "DB/core/index/time_index_handler.h"

namespace orvl::index {

namespace {

ComposeType* Build() {
  // Never destroyed: handlers may still be used by threads that outlive
  // static destruction at exit.
  auto* reg = new ComposeType();
  static auto* btree = new BTreeHandler();
  static auto* compose = new ComposeChainHandler();
  static auto* primary = new PrimaryHandler();
  static auto* time = new TimeIndexHandler();
  static const IndexTimeEntry time_entry;
  static const ComposeEntry compose_entry;
  static const ComposeEntry string_entry;
  // One tree handler serves both BTree and String, so state kept in it would be shared by the two
  // kinds. The order of these calls is free, since each fills a slot of its own.
  reg->RegisterHandler(static_cast<std::uint8_t>(page::IndexType::kBTree), btree);
  reg->RegisterHandler(static_cast<std::uint8_t>(page::IndexType::kString), btree);
  reg->RegisterHandler(static_cast<std::uint8_t>(page::IndexType::kCompose), compose);
  reg->Register(static_cast<std::uint8_t>(page::IndexType::kTime), &time_entry);
  reg->Register(static_cast<std::uint8_t>(page::IndexType::kCompose), &compose_entry);
  reg->Register(static_cast<std::uint8_t>(page::IndexType::kString), &string_entry);
  reg->RegisterHandler(static_cast<std::uint8_t>(page::IndexType::kPrimary), primary);
  reg->RegisterHandler(static_cast<std::uint8_t>(page::IndexType::kTime), time);
  return reg;
}

}  // namespace

const ComposeType& Compose() {
  static const ComposeType* const registry = Build();
  return *registry;
}

}  // namespace orvl::index
