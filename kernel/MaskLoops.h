// The loop over many blocks, included by each path's file inside its own unnamed namespace,
// with RG_TARGET naming that path's instructions: the builder inlines into the loop.
#pragma once

template <TMasks (*Build)(const char*, size_t), size_t Size>
RG_TARGET void BuildRunOf(const char* p, size_t count, TMasks* out) {
  for (size_t i = 0; i < count; i += 64) *out++ = Build(p + i * Size, count - i < 64 ? count - i : 64);
}


#define RG_LOOPS(bytes, le, be) {BuildRunOf<bytes, 1>, BuildRunOf<le, 2>, BuildRunOf<be, 2>}
