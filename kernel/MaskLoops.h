// The loops over many blocks and spans, included by each path's file inside its own unnamed namespace,
// with RG_TARGET naming that path's instructions: the builder inlines into the loop.
#pragma once

template <TMasks (*Build)(const char*, size_t), size_t Size>
RG_TARGET void BuildRunOf(const char* p, size_t count, TMasks* out) {
  for (size_t i = 0; i < count; i += 64) *out++ = Build(p + i * Size, count - i < 64 ? count - i : 64);
}


// Span after span while they are quiet.
template <bool (*SpanOf)(const char*, uint64_t&)>
RG_TARGET size_t QuietSpans(const char* p, size_t spans, uint64_t& ends) {
  size_t n = 0;
  while (n < spans && SpanOf(p + n * QuietSpan, ends)) ++n;
  return n;
}

#define RG_LOOPS(bytes, le, be) {BuildRunOf<bytes, 1>, BuildRunOf<le, 2>, BuildRunOf<be, 2>}
