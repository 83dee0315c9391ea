// The doubly linked record lists {Head, Tail, Count} of the driver: a record
// is taken from the head and appended at the tail; its Next link points
// toward the tail and its Previous link toward the head; the head's Previous
// and the tail's Next are null and Count is the number of records. The
// caller holds whatever lock guards the list.
#pragma once

template <class List, class Node>
void List_AppendTail(List& list, Node* node) {
    node->Next = nullptr;
    node->Previous = list.Tail;
    if (list.Tail)
        list.Tail->Next = node;
    else
        list.Head = node;
    list.Tail = node;
    ++list.Count;
}

// The head record, unlinked, or null when the list is empty.
template <class List>
auto List_TakeHead(List& list) -> decltype(list.Head) {
    auto* node = list.Head;
    if (!node) return nullptr;
    list.Head = node->Next;
    if (list.Head)
        list.Head->Previous = nullptr;
    else
        list.Tail = nullptr;
    --list.Count;
    node->Next = node->Previous = nullptr;
    return node;
}

// Unlinks `node` from wherever it stands in the list; false (nothing
// changed) when it is not on the list.
template <class List, class Node>
bool List_Unlink(List& list, Node* node) {
    if (node->Previous)
        node->Previous->Next = node->Next;
    else if (list.Head == node)
        list.Head = node->Next;
    else
        return false;
    if (node->Next)
        node->Next->Previous = node->Previous;
    else
        list.Tail = node->Previous;
    node->Next = node->Previous = nullptr;
    --list.Count;
    return true;
}
