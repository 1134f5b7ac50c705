#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#include "Hestra/crypto/Hestra.Crypto.Montgomery.h"

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <immintrin.h>
#endif

#ifdef HESTRA_X86

namespace HestraCpu {

// ---- Montgomery products of wide moduli (MULX, ADCX, ADOX) ----
//
// The rows of the shared Montgomery code: each step multiplies one word by
// MULX and adds the low half with the carry flag's chain and the high half
// of the step before with the overflow flag's chain, so the two additions
// of a word do not wait for each other. A row is unrolled whole: its single
// steps (a count fixed where it is called), then one to eight blocks of
// eight.

#define HESTRA_MA_STEP(B, j, HI, PREVHI)                                                                               \
  "mulx 64*" #B "+8*" #j "(%[x]), %%r8, %%" HI "\n\t"                                                                  \
  "adcx 64*" #B "+8*" #j "(%[t]), %%r8\n\t"                                                                            \
  "adox %%" PREVHI ", %%r8\n\t"                                                                                        \
  "mov %%r8, 64*" #B "+8*" #j "(%[t])\n\t"
#define HESTRA_MA_EVEN(B, j) HESTRA_MA_STEP(B, j, "r9", "r10")
#define HESTRA_MA_ODD(B, j) HESTRA_MA_STEP(B, j, "r10", "r9")
#define HESTRA_MA_S1 HESTRA_MA_EVEN(0, 0)
#define HESTRA_MA_S2 HESTRA_MA_S1 HESTRA_MA_ODD(0, 1)
#define HESTRA_MA_S3 HESTRA_MA_S2 HESTRA_MA_EVEN(0, 2)
#define HESTRA_MA_S4 HESTRA_MA_S3 HESTRA_MA_ODD(0, 3)
#define HESTRA_MA_S5 HESTRA_MA_S4 HESTRA_MA_EVEN(0, 4)
#define HESTRA_MA_S6 HESTRA_MA_S5 HESTRA_MA_ODD(0, 5)
#define HESTRA_MA_S7 HESTRA_MA_S6 HESTRA_MA_EVEN(0, 6)
// clang-format off (it lays this list out differently on each pass)
#define HESTRA_MA_BLOCK(B)                                                                                             \
  HESTRA_MA_EVEN(B, 0)                                                                                                 \
  HESTRA_MA_ODD(B, 1)                                                                                                  \
  HESTRA_MA_EVEN(B, 2)                                                                                                 \
  HESTRA_MA_ODD(B, 3)                                                                                                  \
  HESTRA_MA_EVEN(B, 4)                                                                                                 \
  HESTRA_MA_ODD(B, 5)                                                                                                  \
  HESTRA_MA_EVEN(B, 6)                                                                                                 \
  HESTRA_MA_ODD(B, 7)
// clang-format on
#define HESTRA_MA_B1 HESTRA_MA_BLOCK(0)
#define HESTRA_MA_B2 HESTRA_MA_B1 HESTRA_MA_BLOCK(1)
#define HESTRA_MA_B3 HESTRA_MA_B2 HESTRA_MA_BLOCK(2)
#define HESTRA_MA_B4 HESTRA_MA_B3 HESTRA_MA_BLOCK(3)
#define HESTRA_MA_B5 HESTRA_MA_B4 HESTRA_MA_BLOCK(4)
#define HESTRA_MA_B6 HESTRA_MA_B5 HESTRA_MA_BLOCK(5)
#define HESTRA_MA_B7 HESTRA_MA_B6 HESTRA_MA_BLOCK(6)
#define HESTRA_MA_B8 HESTRA_MA_B7 HESTRA_MA_BLOCK(7)

// The carry word enters as the high half before step 0 (R10) and leaves as
// the last step's high half (R10 after an even count of steps, R9 after an
// odd one) with both flags added: it cannot overflow, since the row's sum
// fits in one word more than the row.
#define HESTRA_MA_CASE(K, BODY, LAST)                                                                                  \
  case K:                                                                                                              \
    asm volatile("xor %k[z], %k[z]\n\t"                                                                                \
                 "mov %[h], %%r10\n\t" BODY "adcx %[z], %%" LAST "\n\t"                                                \
                 "adox %[z], %%" LAST "\n\t"                                                                           \
                 "mov %%" LAST ", %[h]\n\t"                                                                            \
                 : [h] "+r"(Carry), [z] "=&r"(zero)                                                                    \
                 : [t] "r"(T), [x] "r"(X), "d"(A)                                                                      \
                 : "r8", "r9", "r10", "cc", "memory");                                                                 \
    break;

struct TAdxRows {
  template <int Short>
  [[gnu::always_inline]] static uint64_t MulAdd(uint64_t* T, const uint64_t* X, uint64_t A, uint64_t Carry, int Blocks)
  {
    uint64_t zero;
    switch (Short) {
      HESTRA_MA_CASE(1, HESTRA_MA_S1, "r9")
      HESTRA_MA_CASE(2, HESTRA_MA_S2, "r10")
      HESTRA_MA_CASE(3, HESTRA_MA_S3, "r9")
      HESTRA_MA_CASE(4, HESTRA_MA_S4, "r10")
      HESTRA_MA_CASE(5, HESTRA_MA_S5, "r9")
      HESTRA_MA_CASE(6, HESTRA_MA_S6, "r10")
      HESTRA_MA_CASE(7, HESTRA_MA_S7, "r9")
    default:
      break;
    }
    T += Short;
    X += Short;
    switch (Blocks) {
      HESTRA_MA_CASE(1, HESTRA_MA_B1, "r10")
      HESTRA_MA_CASE(2, HESTRA_MA_B2, "r10")
      HESTRA_MA_CASE(3, HESTRA_MA_B3, "r10")
      HESTRA_MA_CASE(4, HESTRA_MA_B4, "r10")
      HESTRA_MA_CASE(5, HESTRA_MA_B5, "r10")
      HESTRA_MA_CASE(6, HESTRA_MA_B6, "r10")
      HESTRA_MA_CASE(7, HESTRA_MA_B7, "r10")
      HESTRA_MA_CASE(8, HESTRA_MA_B8, "r10")
    default:
      break;
    }
    return Carry;
  }

  // Doubling by ADCX of each word to itself (the carry flag carries the
  // shifted-out bit on), the squares added by ADOX; four words of A a turn,
  // the turns counted down in RCX by LEA and JRCXZ, which leave the flags.
  static void DoubleAddSquares(uint64_t* T, const uint64_t* A, int N)
  {
#define HESTRA_DS_WORD(j)                                                                                              \
  "mov 8*" #j "(%[a]), %%rdx\n\t"                                                                                      \
  "mulx %%rdx, %%r8, %%r9\n\t"                                                                                         \
  "mov 16*" #j "(%[t]), %%r10\n\t"                                                                                     \
  "adcx %%r10, %%r10\n\t"                                                                                              \
  "adox %%r8, %%r10\n\t"                                                                                               \
  "mov %%r10, 16*" #j "(%[t])\n\t"                                                                                     \
  "mov 16*" #j "+8(%[t]), %%r10\n\t"                                                                                   \
  "adcx %%r10, %%r10\n\t"                                                                                              \
  "adox %%r9, %%r10\n\t"                                                                                               \
  "mov %%r10, 16*" #j "+8(%[t])\n\t"
    uint64_t turns = uint64_t(N / 4);
    asm volatile("xor %%r8d, %%r8d\n"
                 "1:\n\t" HESTRA_DS_WORD(0) HESTRA_DS_WORD(1) HESTRA_DS_WORD(2)
                     HESTRA_DS_WORD(3) "lea 32(%[a]), %[a]\n\t"
                                       "lea 64(%[t]), %[t]\n\t"
                                       "lea -1(%%rcx), %%rcx\n\t"
                                       "jrcxz 2f\n\t"
                                       "jmp 1b\n"
                                       "2:\n\t"
                 : [t] "+r"(T), [a] "+r"(A), "+c"(turns)
                 :
                 : "rdx", "r8", "r9", "r10", "cc", "memory");
#undef HESTRA_DS_WORD
  }
};

#undef HESTRA_MA_CASE

void MontMultiplyAdx(uint64_t* R, const uint64_t* A, const uint64_t* B, const uint64_t* M, uint64_t MontConstant,
                     int32_t Words)
{
  HestraMontgomery::Multiply<TAdxRows>(R, A, B, M, MontConstant, Words);
}

void MontSquareAdx(uint64_t* R, const uint64_t* A, const uint64_t* M, uint64_t MontConstant, int32_t Words)
{
  HestraMontgomery::Square<TAdxRows>(R, A, M, MontConstant, Words);
}

void MontFormAdx(uint64_t* R, const uint64_t* X, const uint64_t* M, int32_t Words)
{
  HestraMontgomery::ToForm<TAdxRows>(R, X, M, Words);
}

} // namespace HestraCpu

#endif
