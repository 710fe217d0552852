// The loops over many blocks and chunks, included by each vector level's file inside its own
// unnamed namespace, with RG_TARGET naming that level's instructions: the builder inlines into
// the loop.
#pragma once

template <TMasks (*Build)(const char*, size_t), size_t Size>
RG_TARGET void BuildRunOf(const char* p, size_t count, TMasks* out) {
  for (size_t i = 0; i < count; i += 64) *out++ = Build(p + i * Size, count - i < 64 ? count - i : 64);
}

// Chunk after chunk while they are plain.
template <bool (*ChunkOf)(const char*, uint64_t&)>
RG_TARGET size_t PlainChunksOf(const char* p, size_t chunks, uint64_t& ends) {
  size_t n = 0;
  while (n < chunks && ChunkOf(p + n * PlainChunk, ends)) ++n;
  return n;
}

#define RG_LOOPS(bytes, le, be) \
  { BuildRunOf<bytes, 1>, BuildRunOf<le, 2>, BuildRunOf<be, 2> }
