/*
 * Builds the answer to one decoded SNMP request by asking MibViews one variable at a time. The
 * constructor sorts the views by root so GetNext can walk them in identifier order. Get picks the
 * view with the longest root that contains the name; GetNext tries the views from the one holding
 * the name onward. Both go through Ask, which hands a view a one-binding copy. Answer handles Get,
 * GetNext and GetBulk and refuses every other type as not writable. It turns missing variables
 * into SNMPv1 errors or v2c exceptions, trims GetBulk answers to kBulkResponseSize and falls back
 * to tooBig.
 */
#include "platform/snmpsvc/request_handler.h"

#include <algorithm>
#include <utility>

namespace snmpsvc {
namespace {

using snmpber::PduMessage;

bool IsUnder(const AsnObjectIdentifier& name, const AsnObjectIdentifier& root) {
  return name.idLength >= root.idLength && SnmpUtilOidNCmp(&name, &root, root.idLength) == 0;
}

// NULL or any of the v2 exception types means the view gave nothing for the name.
bool HoldsValue(const AsnAny& value) {
  return value.asnType != ASN_NULL && value.asnType != snmpber::kNoSuchObject &&
         value.asnType != snmpber::kNoSuchInstance && value.asnType != snmpber::kEndOfMibView;
}

// Replaces a variable's value by an exception; the name stays.
void SetException(SnmpVarBind* vb, BYTE exception) {
  // The old value is freed before the binding is cleared, so nothing the binding owned is lost.
  SnmpUtilAsnAnyFree(&vb->value);
  vb->value = {};
  vb->value.asnType = exception;
}

// A list of `count` empty bindings from the SNMP allocator; false when
// memory is exhausted.
bool MakeList(std::size_t count, SnmpVarBindList* list) {
  *list = {};
  // An empty list needs no allocation and stays zeroed.
  if (count == 0) return true;
  auto* bindings = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(count * sizeof(SnmpVarBind))));
  if (bindings == nullptr) return false;
  *list = {bindings, static_cast<UINT>(count)};
  return true;
}

// Drops the bindings past `keep`.
void Truncate(SnmpVarBindList* list, UINT keep) {
  // Each dropped binding is freed before len shrinks; a keep at or past len changes nothing.
  for (UINT i = keep; i < list->len; ++i) SnmpUtilVarBindFree(&list->list[i]);
  list->len = std::min(list->len, keep);
}

}  // namespace

RequestHandler::RequestHandler(std::vector<MibView*> views) : views_(std::move(views)) {
  // GetNext relies on this ascending order: the first view that yields a later name gives the next
  // variable overall.
  std::sort(views_.begin(), views_.end(),
            [](MibView* a, MibView* b) { return SnmpUtilOidCmp(&a->view(), &b->view()) < 0; });
}

bool RequestHandler::Ask(MibView* view, BYTE type, SnmpVarBind* vb, AsnInteger32* error_status) {
  SnmpVarBindList list{};
  // The view works on its own copy, so a failed or partial Query never alters the caller's
  // binding.
  if (!MakeList(1, &list)) return false;
  if (!SnmpUtilVarBindCpy(&list.list[0], vb)) {
    SnmpUtilVarBindListFree(&list);
    return false;
  }
  AsnInteger32 error_index = 0;
  *error_status = SNMP_ERRORSTATUS_NOERROR;
  BOOL answered = view->Query(type, &list, error_status, &error_index);
  // Only a clean answer with exactly one binding replaces the caller's; std::exchange empties the
  // list slot so the free below does not release what vb now owns.
  if (answered && *error_status == SNMP_ERRORSTATUS_NOERROR && list.len == 1) {
    SnmpUtilVarBindFree(vb);
    *vb = std::exchange(list.list[0], SnmpVarBind{});
  } else if (answered && *error_status == SNMP_ERRORSTATUS_NOERROR) {
    *error_status = SNMP_ERRORSTATUS_GENERR;  // an agent that lost the variable
  }
  SnmpUtilVarBindListFree(&list);
  // The return value reports only whether Query returned TRUE; a lost binding shows up as genErr
  // in *error_status instead.
  return answered != FALSE;
}

RequestHandler::Outcome RequestHandler::Get(SnmpVarBind* vb) {
  MibView* owner = nullptr;
  for (MibView* view : views_) {
    // The longest matching root wins, so a view nested inside another's subtree answers for its
    // own part.
    if (IsUnder(vb->name, view->view()) && (owner == nullptr || view->view().idLength > owner->view().idLength)) {
      owner = view;
    }
  }
  if (owner == nullptr) return Outcome::kNoSuchObject;
  SnmpVarBind asked{};
  // The copy leaves vb untouched unless an actual value comes back.
  if (!SnmpUtilVarBindCpy(&asked, vb)) return Outcome::kGenErr;
  AsnInteger32 status = 0;
  bool answered = Ask(owner, SNMP_PDU_GET, &asked, &status);
  Outcome outcome = Outcome::kGenErr;
  // noSuchName, or NOERROR without a value, means the owner has no such instance; a failed Query
  // or any other status gives genErr.
  if (answered && status == SNMP_ERRORSTATUS_NOSUCHNAME) {
    outcome = Outcome::kNoSuchInstance;
  } else if (answered && status == SNMP_ERRORSTATUS_NOERROR) {
    outcome = HoldsValue(asked.value) ? Outcome::kValue : Outcome::kNoSuchInstance;
  }
  if (outcome == Outcome::kValue) {
    SnmpUtilVarBindFree(vb);
    *vb = std::exchange(asked, SnmpVarBind{});
  }
  SnmpUtilVarBindFree(&asked);
  return outcome;
}

RequestHandler::Outcome RequestHandler::GetNext(SnmpVarBind* vb) {
  for (MibView* view : views_) {
    const AsnObjectIdentifier& root = view->view();
    const bool inside = IsUnder(vb->name, root);
    // A view that lies wholly before the name has nothing past it.
    if (!inside && SnmpUtilOidCmp(&root, &vb->name) < 0) continue;
    SnmpVarBind trial{};
    // Inside a view, the view is asked for the successor of the name itself; for a view past the
    // name, asking from its root yields its first variable.
    if (!SnmpUtilOidCpy(&trial.name, inside ? &vb->name : &root)) return Outcome::kGenErr;
    trial.value.asnType = ASN_NULL;
    AsnInteger32 status = 0;
    if (!Ask(view, SNMP_PDU_GETNEXT, &trial, &status)) {
      SnmpUtilVarBindFree(&trial);
      return Outcome::kGenErr;
    }
    // The answer is taken only when it lies past the asked name, stays inside this view and holds
    // a value; otherwise the search moves on to the next view.
    if (status == SNMP_ERRORSTATUS_NOERROR && SnmpUtilOidCmp(&trial.name, &vb->name) > 0 && IsUnder(trial.name, root) &&
        HoldsValue(trial.value)) {
      SnmpUtilVarBindFree(vb);
      *vb = trial;
      return Outcome::kValue;
    }
    SnmpUtilVarBindFree(&trial);
    // noSuchName is the end of the view; any other error is a failure.
    if (status != SNMP_ERRORSTATUS_NOERROR && status != SNMP_ERRORSTATUS_NOSUCHNAME) return Outcome::kGenErr;
  }
  // No view had anything after the name.
  return Outcome::kEndOfMibView;
}

bool RequestHandler::Answer(const PduMessage& request, PduMessage* response, std::vector<BYTE>* datagram,
                            AnswerCounts* counts) {
  response->Clear();
  response->version = request.version;
  response->type = SNMP_PDU_RESPONSE;
  response->request_id = request.request_id;
  *counts = {};
  if (!SnmpUtilOctetsCpy(&response->community, &request.community)) return false;
  const bool v1 = request.version == snmpber::kSnmpVersion1;

  // The request's variables as they came, with an error at `index`.
  auto fail = [&](AsnInteger status, UINT index) {
    // The result carries the request's own bindings with the error; the index is 1-based, and 0
    // for tooBig.
    SnmpUtilVarBindListFree(&response->variables);
    response->error_status = status;
    response->error_index = static_cast<AsnInteger>(index);
    return SnmpUtilVarBindListCpy(&response->variables, &request.variables) != 0;
  };

  bool built = true;
  switch (request.type) {
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT: {
      if (!SnmpUtilVarBindListCpy(&response->variables, &request.variables)) return false;
      for (UINT i = 0; i < response->variables.len; ++i) {
        SnmpVarBind* vb = &response->variables.list[i];
        Outcome outcome = request.type == SNMP_PDU_GET ? Get(vb) : GetNext(vb);
        if (outcome == Outcome::kValue) {
          ++counts->variables_read;
          continue;
        }
        // genErr always ends the request. In SNMPv1 a missing variable also ends it, with
        // noSuchName at its 1-based index; in v2c the variable gets an exception value and the
        // loop goes on.
        if (outcome == Outcome::kGenErr || v1) {
          built = fail(outcome == Outcome::kGenErr ? SNMP_ERRORSTATUS_GENERR : SNMP_ERRORSTATUS_NOSUCHNAME, i + 1);
          break;
        }
        SetException(vb, outcome == Outcome::kNoSuchObject     ? snmpber::kNoSuchObject
                         : outcome == Outcome::kNoSuchInstance ? snmpber::kNoSuchInstance
                                                               : snmpber::kEndOfMibView);
      }
      break;
    }
    case snmpber::kGetBulkPdu: {
      const UINT count = request.variables.len;
      // GetBulk carries non-repeaters in error_status and max-repetitions in error_index.
      // Non-repeaters is clamped to 0 through count, and a negative max-repetitions counts as 0.
      const UINT non_repeaters = static_cast<UINT>(std::clamp<AsnInteger>(request.error_status, 0, count));
      const UINT repeaters = count - non_repeaters;
      const UINT max_repetitions = static_cast<UINT>(std::max<AsnInteger>(request.error_index, 0));
      // Example: with 2 non-repeaters, 3 repeaters and max-repetitions 10, the list holds 2 + 3 *
      // min(10, kMaxBulkVariables / 3) bindings.
      UINT repetitions = repeaters == 0 ? 0 : std::min<UINT>(max_repetitions, kMaxBulkVariables / repeaters);
      if (!MakeList(non_repeaters + static_cast<std::size_t>(repeaters) * repetitions, &response->variables)) {
        return false;
      }
      UINT filled = 0;
      // Copies `from` into the next free slot. A source already at endOfMibView is copied as it is
      // and not asked again, so an ended column stays ended in later rows.
      auto next = [&](const SnmpVarBind& from) {
        SnmpVarBind* vb = &response->variables.list[filled];
        if (!SnmpUtilVarBindCpy(vb, &from)) return Outcome::kGenErr;
        // filled advances before GetNext, so the slot is counted in len and freed with the list
        // even when GetNext fails.
        ++filled;
        if (from.value.asnType == snmpber::kEndOfMibView) return Outcome::kEndOfMibView;
        Outcome outcome = GetNext(vb);
        if (outcome == Outcome::kEndOfMibView) SetException(vb, snmpber::kEndOfMibView);
        if (outcome == Outcome::kValue) ++counts->variables_read;
        return outcome;
      };
      UINT failed_at = 0;
      for (UINT i = 0; i < non_repeaters && failed_at == 0; ++i) {
        if (next(request.variables.list[i]) == Outcome::kGenErr) failed_at = i + 1;
      }
      for (UINT r = 0; r < repetitions && failed_at == 0; ++r) {
        bool all_ended = true;
        for (UINT j = 0; j < repeaters && failed_at == 0; ++j) {
          // The first row starts from the request's repeater names; each later row continues the
          // same column from the previous row of the response.
          const SnmpVarBind& from = r == 0 ? request.variables.list[non_repeaters + j]
                                           : response->variables.list[non_repeaters + (r - 1) * repeaters + j];
          Outcome outcome = next(from);
          if (outcome == Outcome::kGenErr) failed_at = non_repeaters + j + 1;
          if (outcome != Outcome::kEndOfMibView) all_ended = false;
        }
        // A row in which every repeater ended stops the walk early, leaving the remaining slots
        // unused.
        if (all_ended) break;
      }
      // The allocated list may be longer than what was filled, so len is cut to the filled
      // bindings before encoding or freeing.
      response->variables.len = filled;
      if (failed_at != 0) built = fail(SNMP_ERRORSTATUS_GENERR, failed_at);
      break;
    }
    default:
      // Nothing here is writable.
      if (request.variables.len > 0) {
        // Any other request with variables is refused at the first one: notWritable in v2c,
        // noSuchName in SNMPv1. With no variables, the empty response is sent.
        built = fail(v1 ? SNMP_ERRORSTATUS_NOSUCHNAME : snmpber::kErrorNotWritable, 1);
      }
      break;
  }
  if (!built) return false;

  // Only a GetBulk answer without error is trimmed; any other answer goes straight to the
  // unlimited encoding below.
  if (request.type == snmpber::kGetBulkPdu && response->error_status == SNMP_ERRORSTATUS_NOERROR) {
    // As many variables as keep the answer within one frame, at least one.
    for (;;) {
      snmpber::BerStatus status = snmpber::EncodePduMessage(*response, datagram, kBulkResponseSize);
      if (status.ok()) return true;
      if (status.error != snmpber::BerError::kMessageTooLarge || response->variables.len <= 1) break;
      // The full size guides the cut. For example, 100 bindings that encode to 3000 bytes against
      // a 1500-byte limit keep 50; with no size known, half are kept. The clamp keeps at least one
      // binding and always drops at least one.
      std::size_t size = snmpber::EncodePduMessage(*response, datagram).ok() ? datagram->size() : 0;
      UINT keep = size == 0 ? response->variables.len / 2
                            : static_cast<UINT>(response->variables.len * kBulkResponseSize / size);
      Truncate(&response->variables, std::clamp<UINT>(keep, 1, response->variables.len - 1));
    }
  }
  if (snmpber::EncodePduMessage(*response, datagram).ok()) return true;
  // Too big (or not encodable): tooBig, SNMPv2c without variables, SNMPv1
  // with the request's.
  if (!fail(SNMP_ERRORSTATUS_TOOBIG, 0)) return false;
  // A v2c tooBig answer carries no variables; an SNMPv1 one keeps the request's bindings that fail
  // put back.
  if (!v1) SnmpUtilVarBindListFree(&response->variables);
  // Once the answer is tooBig, no variable counts as read.
  counts->variables_read = 0;
  return snmpber::EncodePduMessage(*response, datagram).ok();
}

}  // namespace snmpsvc
