#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.Mulx.h"
#include "Hestra/crypto/Hestra.Crypto.X25519.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <immintrin.h>
#endif

#ifdef HESTRA_X86

namespace HestraCpu {

// ---- X25519 on four 64-bit words (MULX, ADCX, ADOX) ----
//
// GF(2^255 - 19) with values below 2^256, reduced only as far as the next
// operation needs: 2^256 = 38 modulo p, so the high half of a product comes
// back times 38, and a carry out of a sum (or a borrow out of a
// difference) as 38 added (or taken off), at most twice. Encode reduces
// fully. The operations are instruction sequences on values in memory
// (each operand an address text, word k at k + the address), the products
// row by row with the two flag chains and then the fold; a whole step of
// the ladder is one sequence on the ladder's state, so that no value waits
// for the compiler between two of them.

struct TF25519Words {
  uint64_t W[4];
};

#define HESTRA_X_LOAD(A, R0, R1, R2, R3)                                                                               \
  "mov " HESTRA_M4_W(0, A) ", %%" R0 "\n\t"                                                                            \
                           "mov " HESTRA_M4_W(8, A) ", %%" R1 "\n\t"                                                   \
                                                    "mov " HESTRA_M4_W(16, A) ", %%" R2 "\n\t"                         \
                                                                              "mov " HESTRA_M4_W(24, A) ", %%" R3      \
                                                                                                        "\n\t"

#define HESTRA_X_STORE(A, R0, R1, R2, R3)                                                                              \
  "mov %%" R0 ", " HESTRA_M4_W(0, A) "\n\t"                                                                            \
                                     "mov %%" R1                                                                       \
                                     ", " HESTRA_M4_W(8, A) "\n\t"                                                     \
                                                            "mov %%" R2                                                \
                                                            ", " HESTRA_M4_W(16, A) "\n\t"                             \
                                                                                    "mov %%" R3                        \
                                                                                    ", " HESTRA_M4_W(24, A) "\n\t"

// R = R8..R11 + 38 R12 (R12 small), a carry out folded once more.
#define HESTRA_X_FOLD_TOP(R)                                                                                           \
  "imul $38, %%r12, %%r12\n\t"                                                                                         \
  "add %%r12, %%r8\n\t"                                                                                                \
  "adc $0, %%r9\n\t"                                                                                                   \
  "adc $0, %%r10\n\t"                                                                                                  \
  "adc $0, %%r11\n\t"                                                                                                  \
  "sbb %%rax, %%rax\n\t"                                                                                               \
  "and $38, %%eax\n\t"                                                                                                 \
  "add %%rax, %%r8\n\t" HESTRA_X_STORE(R, "r8", "r9", "r10", "r11")

// R = the 512-bit value in R8..R15 folded to four words.
#define HESTRA_X_FOLD(R)                                                                                               \
  "mov $38, %%edx\n\t"                                                                                                 \
  "xor %%eax, %%eax\n\t"                                                                                               \
  "mulx %%r12, %%rax, %%rbx\n\t"                                                                                       \
  "adcx %%rax, %%r8\n\t"                                                                                               \
  "adox %%rbx, %%r9\n\t"                                                                                               \
  "mulx %%r13, %%rax, %%rbx\n\t"                                                                                       \
  "adcx %%rax, %%r9\n\t"                                                                                               \
  "adox %%rbx, %%r10\n\t"                                                                                              \
  "mulx %%r14, %%rax, %%rbx\n\t"                                                                                       \
  "adcx %%rax, %%r10\n\t"                                                                                              \
  "adox %%rbx, %%r11\n\t"                                                                                              \
  "mulx %%r15, %%rax, %%r12\n\t"                                                                                       \
  "adcx %%rax, %%r11\n\t"                                                                                              \
  "mov $0, %%eax\n\t"                                                                                                  \
  "adox %%rax, %%r12\n\t"                                                                                              \
  "adcx %%rax, %%r12\n\t" HESTRA_X_FOLD_TOP(R)

// R = A B and R = A^2 (R may be an operand; RAX, RBX, RDX, R8 to R15).
#define HESTRA_X_MUL(R, A, B) HESTRA_M4_PRODUCT(A, B) HESTRA_X_FOLD(R)
#define HESTRA_X_SQR(R, A) HESTRA_M4_SQUARE(A) HESTRA_X_FOLD(R)

// D = X - Y in R8 to R11 (the borrow back as 38 off, twice at most;
// Y in R12 to R15; RSI).
#define HESTRA_X_SUB_REGS                                                                                              \
  "sub %%r12, %%r8\n\t"                                                                                                \
  "sbb %%r13, %%r9\n\t"                                                                                                \
  "sbb %%r14, %%r10\n\t"                                                                                               \
  "sbb %%r15, %%r11\n\t"                                                                                               \
  "sbb %%rsi, %%rsi\n\t"                                                                                               \
  "and $38, %%esi\n\t"                                                                                                 \
  "sub %%rsi, %%r8\n\t"                                                                                                \
  "sbb $0, %%r9\n\t"                                                                                                   \
  "sbb $0, %%r10\n\t"                                                                                                  \
  "sbb $0, %%r11\n\t"                                                                                                  \
  "sbb %%rsi, %%rsi\n\t"                                                                                               \
  "and $38, %%esi\n\t"                                                                                                 \
  "sub %%rsi, %%r8\n\t"

// S = X + Y and D = X - Y (RAX, RBX, RCX, RDX, RSI, R8 to R15).
#define HESTRA_X_ADDSUB(S, D, X, Y)                                                                                    \
  HESTRA_X_LOAD(X, "r8", "r9", "r10", "r11")                                                                           \
  HESTRA_X_LOAD(Y, "r12", "r13", "r14", "r15")                                                                         \
  "mov %%r8, %%rax\n\t"                                                                                                \
  "mov %%r9, %%rbx\n\t"                                                                                                \
  "mov %%r10, %%rcx\n\t"                                                                                               \
  "mov %%r11, %%rdx\n\t"                                                                                               \
  "add %%r12, %%rax\n\t"                                                                                               \
  "adc %%r13, %%rbx\n\t"                                                                                               \
  "adc %%r14, %%rcx\n\t"                                                                                               \
  "adc %%r15, %%rdx\n\t"                                                                                               \
  "sbb %%rsi, %%rsi\n\t"                                                                                               \
  "and $38, %%esi\n\t"                                                                                                 \
  "add %%rsi, %%rax\n\t"                                                                                               \
  "adc $0, %%rbx\n\t"                                                                                                  \
  "adc $0, %%rcx\n\t"                                                                                                  \
  "adc $0, %%rdx\n\t"                                                                                                  \
  "sbb %%rsi, %%rsi\n\t"                                                                                               \
  "and $38, %%esi\n\t"                                                                                                 \
  "add %%rsi, %%rax\n\t" HESTRA_X_STORE(S, "rax", "rbx", "rcx", "rdx") HESTRA_X_SUB_REGS                               \
  HESTRA_X_STORE(D, "r8", "r9", "r10", "r11")

#define HESTRA_X_SUB(D, X, Y)                                                                                          \
  HESTRA_X_LOAD(X, "r8", "r9", "r10", "r11")                                                                           \
  HESTRA_X_LOAD(Y, "r12", "r13", "r14", "r15") HESTRA_X_SUB_REGS HESTRA_X_STORE(D, "r8", "r9", "r10", "r11")

// R = Y + 121666 E.
#define HESTRA_X_MUL121666_ADD(R, E, Y)                                                                                \
  "mov $121666, %%edx\n\t" HESTRA_M4_ROW0(E) "add " HESTRA_M4_W(                                                       \
      0, Y) ", %%r8\n\t"                                                                                               \
            "adc " HESTRA_M4_W(8, Y) ", %%r9\n\t"                                                                      \
                                     "adc " HESTRA_M4_W(16, Y) ", %%r10\n\t"                                           \
                                                               "adc " HESTRA_M4_W(                                     \
                                                                   24, Y) ", %%r11\n\t"                                \
                                                                          "adc $0, %%r12\n\t" HESTRA_X_FOLD_TOP(R)

// Words A and B swap where the mask in RCX is all ones (RAX).
#define HESTRA_X_CSWAP_WORD(A, B)                                                                                      \
  "mov %%" A ", %%rax\n\t"                                                                                             \
  "xor %%" B ", %%rax\n\t"                                                                                             \
  "and %%rcx, %%rax\n\t"                                                                                               \
  "xor %%rax, %%" A "\n\t"                                                                                             \
  "xor %%rax, %%" B "\n\t"

// X and Y swap where the mask in RCX is all ones (RAX, R8 to R15). Word by
// word in general registers: the previous step stored these values a word
// at a time, and wider loads of them would wait for those stores to finish
// instead of taking their data as they go.
#define HESTRA_X_CSWAP(X, Y)                                                                                           \
  HESTRA_X_LOAD(X, "r8", "r9", "r10", "r11")                                                                           \
  HESTRA_X_LOAD(Y, "r12", "r13", "r14", "r15")                                                                         \
  HESTRA_X_CSWAP_WORD("r8", "r12")                                                                                     \
  HESTRA_X_CSWAP_WORD("r9", "r13")                                                                                     \
  HESTRA_X_CSWAP_WORD("r10", "r14")                                                                                    \
  HESTRA_X_CSWAP_WORD("r11", "r15")                                                                                    \
  HESTRA_X_STORE(X, "r8", "r9", "r10", "r11") HESTRA_X_STORE(Y, "r12", "r13", "r14", "r15")

#if HESTRA_FIELD_ASM
struct TF25519Adx {
  using TElem = TF25519Words;

  static void Mul(TElem& R, const TElem& A, const TElem& B)
  {
    asm volatile(HESTRA_X_MUL("0(%[r])", "0(%[a])", "0(%[b])")
                 : HESTRA_M4_OUT(R)
                 : [r] "r"(R.W), [a] "r"(A.W), [b] "r"(B.W)HESTRA_M4_IN(A) HESTRA_M4_IN(B)
                 : HESTRA_M4_CLOBBERS);
  }

  static void Sqr(TElem& R, const TElem& A)
  {
    asm volatile(HESTRA_X_SQR("0(%[r])", "0(%[a])")
                 : HESTRA_M4_OUT(R)
                 : [r] "r"(R.W), [a] "r"(A.W)HESTRA_M4_IN(A)
                 : HESTRA_M4_CLOBBERS);
  }

  static void CSwap(TElem& A, TElem& B, uint64_t Mask)
  {
    for (int i = 0; i < 4; ++i) {
      const uint64_t x = Mask & (A.W[i] ^ B.W[i]);
      A.W[i] ^= x;
      B.W[i] ^= x;
    }
  }

  static void SetOne(TElem& R) { R = TElem{{1, 0, 0, 0}}; }
  static void Wipe(TElem& A) { secure_zero(&A, sizeof A); }

  static void Decode(TElem& R, const uint8_t* S)
  {
    std::memcpy(R.W, S, 32);
    R.W[3] &= 0x7FFFFFFFFFFFFFFFULL;
  }

  // Bit 255 folded in as 19, then p taken off where the value reaches it
  // (the value plus 19 reaches 2^255), chosen by mask.
  static void Encode(uint8_t* Out, const TElem& F)
  {
    unsigned long long v0, v1, v2, v3, t0, t1, t2, t3;
    const uint64_t top = F.W[3] >> 63;
    unsigned char c = _addcarry_u64(0, F.W[0], 19 * top, &v0);
    c = _addcarry_u64(c, F.W[1], 0, &v1);
    c = _addcarry_u64(c, F.W[2], 0, &v2);
    _addcarry_u64(c, F.W[3] & 0x7FFFFFFFFFFFFFFFULL, 0, &v3);
    c = _addcarry_u64(0, v0, 19, &t0);
    c = _addcarry_u64(c, v1, 0, &t1);
    c = _addcarry_u64(c, v2, 0, &t2);
    _addcarry_u64(c, v3, 0, &t3);
    const uint64_t reached = uint64_t(0) - (t3 >> 63);
    const uint64_t w[4] = {(t0 & reached) | (v0 & ~reached), (t1 & reached) | (v1 & ~reached),
                           (t2 & reached) | (v2 & ~reached),
                           ((t3 & 0x7FFFFFFFFFFFFFFFULL) & reached) | (v3 & ~reached)};
    std::memcpy(Out, w, 32);
  }
};

// The ladder's values, at fixed offsets for the step's sequence.
struct TX25519State {
  TF25519Words X1, X2, Z2, X3, Z3, A, B, C, D, DA, CB, AA, BB, E, T;
};

// One step of RFC 7748's ladder after the swap by Mask: x2, z2, x3, z3 from
// themselves and x1 (C and D hold DA + CB and DA - CB on the way). The
// products come in the order of their longest chain of dependents (DA and
// CB, then AA and BB, then the square that z3 waits for), so that the
// processor has independent products to overlap with each one's latency.
void X25519StepAdx(TX25519State& S, uint64_t Mask)
{
  asm volatile(HESTRA_X_CSWAP("32(%%rdi)", "96(%%rdi)") HESTRA_X_CSWAP("64(%%rdi)", "128(%%rdi)")
                   HESTRA_X_ADDSUB("160(%%rdi)", "192(%%rdi)", "32(%%rdi)", "64(%%rdi)")
                       HESTRA_X_ADDSUB("224(%%rdi)", "256(%%rdi)", "96(%%rdi)", "128(%%rdi)")
                           HESTRA_X_MUL("288(%%rdi)", "256(%%rdi)", "160(%%rdi)")
                               HESTRA_X_MUL("320(%%rdi)", "224(%%rdi)", "192(%%rdi)")
                                   HESTRA_X_SQR("352(%%rdi)", "160(%%rdi)") HESTRA_X_SQR("384(%%rdi)", "192(%%rdi)")
                                       HESTRA_X_ADDSUB("224(%%rdi)", "256(%%rdi)", "288(%%rdi)", "320(%%rdi)")
                                           HESTRA_X_SQR("256(%%rdi)", "256(%%rdi)")
                                               HESTRA_X_SUB("416(%%rdi)", "352(%%rdi)", "384(%%rdi)")
                                                   HESTRA_X_MUL121666_ADD("448(%%rdi)", "416(%%rdi)", "384(%%rdi)")
                                                       HESTRA_X_SQR("96(%%rdi)", "224(%%rdi)")
                                                           HESTRA_X_MUL("128(%%rdi)", "0(%%rdi)", "256(%%rdi)")
                                                               HESTRA_X_MUL("32(%%rdi)", "352(%%rdi)", "384(%%rdi)")
                                                                   HESTRA_X_MUL("64(%%rdi)", "416(%%rdi)", "448(%%rdi)")
               : "+m"(S), "+c"(Mask)
               : "D"(&S)
               : "rax", "rbx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc");
}

#undef HESTRA_X_CSWAP
#undef HESTRA_X_CSWAP_WORD
#undef HESTRA_X_MUL121666_ADD
#undef HESTRA_X_ADDSUB
#undef HESTRA_X_STORE
#undef HESTRA_X_LOAD
#undef HESTRA_X_SUB
#undef HESTRA_X_SUB_REGS
#undef HESTRA_X_FOLD_TOP
#undef HESTRA_X_SQR
#undef HESTRA_X_MUL
#undef HESTRA_X_FOLD
#undef HESTRA_W

void X25519Adx(uint8_t* Out, const uint8_t* Scalar, const uint8_t* U)
{
  static_assert(sizeof(TX25519State) == 15 * 32, "the step's offsets");
  uint8_t e[32];
  std::memcpy(e, Scalar, 32);
  e[0] &= 0xF8;
  e[31] &= 0x7F;
  e[31] |= 0x40;
  TX25519State s{};
  TF25519Adx::Decode(s.X1, U);
  TF25519Adx::SetOne(s.X2);
  s.X3 = s.X1;
  TF25519Adx::SetOne(s.Z3);
  uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint64_t bit = (e[pos / 8] >> (pos & 7)) & 1;
    swap ^= bit;
    X25519StepAdx(s, uint64_t(0) - swap);
    swap = bit;
  }
  TF25519Adx::CSwap(s.X2, s.X3, uint64_t(0) - swap);
  TF25519Adx::CSwap(s.Z2, s.Z3, uint64_t(0) - swap);
  HestraX25519::Invert<TF25519Adx>(s.T, s.Z2);
  TF25519Adx::Mul(s.T, s.X2, s.T);
  TF25519Adx::Encode(Out, s.T);
  secure_zero(e, sizeof e);
  secure_zero(&s, sizeof s);
}
#else
void X25519Adx(uint8_t*, const uint8_t*, const uint8_t*) {}
#endif

} // namespace HestraCpu

#endif
