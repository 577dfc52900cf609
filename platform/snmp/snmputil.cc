/*
 * Provides SNMP utility routines on top of a size-prefixed allocator. SnmpUtilMemAlloc and
 * SnmpUtilMemReAlloc return pointers just past a BlockHeader, so every such pointer must go back
 * through SnmpUtilMemFree and never straight to std::free. The copy routines build deep copies in
 * that memory, one layer on another: object identifiers and octet strings, then AsnAny, variable
 * bindings and binding lists. Each Cpy clears its destination before it looks at the source, so a
 * failed copy leaves the destination empty. Each Free releases what the matching Cpy allocated and
 * zeroes the structure.
 */
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/snmp/snmp.h"

namespace {

// Each block carries its size in front of it, so that a reallocation can
// zero-fill exactly what it adds. The header keeps the block's alignment.
struct alignas(std::max_align_t) BlockHeader {
  // The byte count the caller asked for, without the header; SnmpUtilMemReAlloc reads it to know
  // where the added bytes begin.
  std::size_t size;
};

// Steps back one header from a user pointer; only valid for pointers that came from
// SnmpUtilMemAlloc or SnmpUtilMemReAlloc.
BlockHeader* HeaderOf(void* mem) { return static_cast<BlockHeader*>(mem) - 1; }

SNMPAPI Fail(DWORD code) {
  SetLastError(code);
  return SNMPAPI_ERROR;
}

// The tags whose value is an AsnOctetString.
bool IsOctetsType(BYTE type) {
  // Chooses which union member a value owns: these tags keep their value in asnValue.string, so
  // copying and freeing go through the octet-string routines.
  switch (type) {
    case ASN_OCTETSTRING:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      return true;
    default:
      return false;
  }
}

// An array of count elements from SnmpUtilMemAlloc; nullptr (with the last
// error set) when it cannot be had, also when its size does not fit a UINT.
template <typename T>
T* AllocArray(UINT count) {
  // Refuses any count whose byte size would wrap a UINT; with a 4-byte UINT element, counts above
  // 1073741823 are refused.
  if (count > UINT_MAX / sizeof(T)) {
    SetLastError(SNMP_MEM_ALLOC_ERROR);
    return nullptr;
  }
  return static_cast<T*>(SnmpUtilMemAlloc(static_cast<UINT>(count * sizeof(T))));
}

int Sign(UINT a, UINT b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

void* SnmpUtilMemAlloc(UINT nBytes) {
  // calloc zeroes the header and the data, so every new block starts zero-filled; a request for 0
  // bytes still yields a usable pointer past the header.
  auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + nBytes));
  if (header == nullptr) {
    SetLastError(SNMP_MEM_ALLOC_ERROR);
    return nullptr;
  }
  header->size = nBytes;
  // The header's alignas(std::max_align_t) keeps the returned pointer aligned for any type.
  return header + 1;
}

void SnmpUtilMemFree(void* pMem) {
  if (pMem != nullptr) std::free(HeaderOf(pMem));
}

void* SnmpUtilMemReAlloc(void* pMem, UINT nBytes) {
  if (pMem == nullptr) return SnmpUtilMemAlloc(nBytes);
  // Read before realloc, because the old header may be gone afterwards.
  std::size_t old_size = HeaderOf(pMem)->size;
  auto* header = static_cast<BlockHeader*>(std::realloc(HeaderOf(pMem), sizeof(BlockHeader) + nBytes));
  // On failure realloc leaves the old block in place, so pMem stays valid and still belongs to the
  // caller.
  if (header == nullptr) {
    SetLastError(SNMP_MEM_ALLOC_ERROR);
    return nullptr;
  }
  header->size = nBytes;
  auto* mem = reinterpret_cast<BYTE*>(header + 1);
  // Growing a block from 8 to 12 bytes zeroes bytes 8..11; shrinking writes nothing.
  if (nBytes > old_size) std::memset(mem + old_size, 0, nBytes - old_size);
  return mem;
}

SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* pOidDst, const AsnObjectIdentifier* pOidSrc) {
  if (pOidDst == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pOidDst = {};
  if (pOidSrc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // An empty source succeeds with a zero destination (ids null) and its ids are never read.
  if (pOidSrc->idLength == 0) return SNMPAPI_NOERROR;
  if (pOidSrc->ids == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto* ids = AllocArray<UINT>(pOidSrc->idLength);
  if (ids == nullptr) return SNMPAPI_ERROR;
  std::memcpy(ids, pOidSrc->ids, pOidSrc->idLength * sizeof(UINT));
  pOidDst->ids = ids;
  pOidDst->idLength = pOidSrc->idLength;
  return SNMPAPI_NOERROR;
}

SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* pOidDst, const AsnObjectIdentifier* pOidSrc) {
  if (pOidDst == nullptr || pOidSrc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (pOidSrc->idLength == 0) return SNMPAPI_NOERROR;
  if (pOidSrc->ids == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Written so no sum can wrap: once dst holds L ids, src may add at most SNMP_MAX_OID_LEN - L.
  if (pOidDst->idLength > SNMP_MAX_OID_LEN || pOidSrc->idLength > SNMP_MAX_OID_LEN - pOidDst->idLength) {
    return Fail(SNMP_BERAPI_OVERFLOW);
  }
  UINT total = pOidDst->idLength + pOidSrc->idLength;
  // The source may be the destination itself: take its values before moving.
  UINT source_ids[SNMP_MAX_OID_LEN];
  // Fits the stack buffer because the check above bounds the source length; the reallocation below
  // may move or free the block the source points into.
  std::memcpy(source_ids, pOidSrc->ids, pOidSrc->idLength * sizeof(UINT));
  UINT source_length = pOidSrc->idLength;
  auto* ids = static_cast<UINT*>(SnmpUtilMemReAlloc(pOidDst->ids, total * sizeof(UINT)));
  // The reallocation has already set the last error, and pOidDst keeps its old ids and length.
  if (ids == nullptr) return SNMPAPI_ERROR;
  // pOidDst->idLength is still the old length here, so the copied values land right after the
  // existing ones.
  std::memcpy(ids + pOidDst->idLength, source_ids, source_length * sizeof(UINT));
  pOidDst->ids = ids;
  pOidDst->idLength = total;
  return SNMPAPI_NOERROR;
}

int SnmpUtilOidNCmp(const AsnObjectIdentifier* pOid1, const AsnObjectIdentifier* pOid2, UINT nSubIds) {
  UINT len1 = pOid1 != nullptr ? pOid1->idLength : 0;
  UINT len2 = pOid2 != nullptr ? pOid2->idLength : 0;
  if (len1 > nSubIds) len1 = nSubIds;
  if (len2 > nSubIds) len2 = nSubIds;
  UINT common = len1 < len2 ? len1 : len2;
  for (UINT i = 0; i < common; ++i) {
    // Sign is used instead of subtraction, which would wrap for unsigned values.
    if (pOid1->ids[i] != pOid2->ids[i]) return Sign(pOid1->ids[i], pOid2->ids[i]);
  }
  return Sign(len1, len2);
}

int SnmpUtilOidCmp(const AsnObjectIdentifier* pOid1, const AsnObjectIdentifier* pOid2) {
  UINT len1 = pOid1 != nullptr ? pOid1->idLength : 0;
  UINT len2 = pOid2 != nullptr ? pOid2->idLength : 0;
  // Using the longer length as the limit makes this a full comparison.
  return SnmpUtilOidNCmp(pOid1, pOid2, len1 > len2 ? len1 : len2);
}

void SnmpUtilOidFree(AsnObjectIdentifier* pOid) {
  if (pOid == nullptr) return;
  SnmpUtilMemFree(pOid->ids);
  // A freed structure is zero in every byte, padding included ("= {}" may
  // leave padding as it was).
  std::memset(pOid, 0, sizeof *pOid);
}

SNMPAPI SnmpUtilOctetsCpy(AsnOctetString* pOctetsDst, const AsnOctetString* pOctetsSrc) {
  if (pOctetsDst == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pOctetsDst = {};
  if (pOctetsSrc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (pOctetsSrc->length == 0) return SNMPAPI_NOERROR;
  if (pOctetsSrc->stream == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(pOctetsSrc->length));
  if (stream == nullptr) return SNMPAPI_ERROR;
  std::memcpy(stream, pOctetsSrc->stream, pOctetsSrc->length);
  pOctetsDst->stream = stream;
  pOctetsDst->length = pOctetsSrc->length;
  // Marks the copy as owned so SnmpUtilOctetsFree releases it.
  pOctetsDst->dynamic = TRUE;
  return SNMPAPI_NOERROR;
}

void SnmpUtilOctetsFree(AsnOctetString* pOctets) {
  if (pOctets == nullptr) return;
  // Streams that are not dynamic belong to the caller and are left alone.
  if (pOctets->dynamic) SnmpUtilMemFree(pOctets->stream);
  std::memset(pOctets, 0, sizeof *pOctets);
}

SNMPAPI SnmpUtilAsnAnyCpy(AsnAny* pAnyDst, const AsnAny* pAnySrc) {
  if (pAnyDst == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pAnyDst = {};
  if (pAnySrc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  SNMPAPI result = SNMPAPI_NOERROR;
  if (pAnySrc->asnType == ASN_OBJECTIDENTIFIER) {
    result = SnmpUtilOidCpy(&pAnyDst->asnValue.object, &pAnySrc->asnValue.object);
  } else if (IsOctetsType(pAnySrc->asnType)) {
    result = SnmpUtilOctetsCpy(&pAnyDst->asnValue.string, &pAnySrc->asnValue.string);
  } else {
    // The remaining types hold plain numbers, so assignment copies them completely.
    pAnyDst->asnValue = pAnySrc->asnValue;
  }
  // The type is set only on success, so a failed copy keeps type 0, which SnmpUtilAsnAnyFree
  // treats as owning nothing.
  if (result == SNMPAPI_NOERROR) pAnyDst->asnType = pAnySrc->asnType;
  return result;
}

void SnmpUtilAsnAnyFree(AsnAny* pAny) {
  if (pAny == nullptr) return;
  if (pAny->asnType == ASN_OBJECTIDENTIFIER) {
    SnmpUtilOidFree(&pAny->asnValue.object);
  } else if (IsOctetsType(pAny->asnType)) {
    SnmpUtilOctetsFree(&pAny->asnValue.string);
  }
  std::memset(pAny, 0, sizeof *pAny);
}

SNMPAPI SnmpUtilVarBindCpy(SnmpVarBind* pVbDst, const SnmpVarBind* pVbSrc) {
  if (pVbDst == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pVbDst = {};
  if (pVbSrc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (SnmpUtilOidCpy(&pVbDst->name, &pVbSrc->name) != SNMPAPI_NOERROR) return SNMPAPI_ERROR;
  if (SnmpUtilAsnAnyCpy(&pVbDst->value, &pVbSrc->value) != SNMPAPI_NOERROR) {
    // The name is already copied; release it so the failed binding stays empty.
    SnmpUtilOidFree(&pVbDst->name);
    return SNMPAPI_ERROR;
  }
  return SNMPAPI_NOERROR;
}

void SnmpUtilVarBindFree(SnmpVarBind* pVb) {
  if (pVb == nullptr) return;
  SnmpUtilOidFree(&pVb->name);
  SnmpUtilAsnAnyFree(&pVb->value);
}

SNMPAPI SnmpUtilVarBindListCpy(SnmpVarBindList* pVblDst, const SnmpVarBindList* pVblSrc) {
  if (pVblDst == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pVblDst = {};
  if (pVblSrc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (pVblSrc->len == 0) return SNMPAPI_NOERROR;
  if (pVblSrc->list == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The array comes zero-filled from calloc, so entries not yet copied are empty.
  auto* list = AllocArray<SnmpVarBind>(pVblSrc->len);
  if (list == nullptr) return SNMPAPI_ERROR;
  for (UINT i = 0; i < pVblSrc->len; ++i) {
    if (SnmpUtilVarBindCpy(&list[i], &pVblSrc->list[i]) != SNMPAPI_NOERROR) {
      // list[i] is left empty by the failed copy; release the ones before it.
      SnmpVarBindList partial{list, i};
      // The error is captured first so that the reason reported is the copy's own and not anything
      // the cleanup does.
      DWORD reason = GetLastError();
      SnmpUtilVarBindListFree(&partial);
      return Fail(reason);
    }
  }
  pVblDst->list = list;
  pVblDst->len = pVblSrc->len;
  return SNMPAPI_NOERROR;
}

void SnmpUtilVarBindListFree(SnmpVarBindList* pVbl) {
  if (pVbl == nullptr) return;
  // A null list with a nonzero len is tolerated; nothing is freed element by element then.
  for (UINT i = 0; i < pVbl->len && pVbl->list != nullptr; ++i) SnmpUtilVarBindFree(&pVbl->list[i]);
  SnmpUtilMemFree(pVbl->list);
  std::memset(pVbl, 0, sizeof *pVbl);
}
