// An unbounded FIFO of caller-owned elements, linked through their `next` field. Any number of
// threads add without a lock (one exchange and one store); the taking side is serialised by its
// user, usually with a lock that adders never take. Each adder's elements come out in its order.
// Like the pool, it neither constructs nor destroys elements: T is a plain record with `next`.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace WBASELIB {

template <typename T>
class WMpscQueue {
public:
    enum class State {
        kElement,  // an element was taken
        kEmpty,    // nothing was added that is not taken
        kLinking,  // an adder is between its two steps: its element, and the one before it, follow at once
    };

    WMpscQueue()
    {
        m_stub.next = nullptr;
        m_back.store(&m_stub, std::memory_order_relaxed);
        m_front = &m_stub;
    }
    WMpscQueue(const WMpscQueue&) = delete;
    WMpscQueue& operator=(const WMpscQueue&) = delete;

    // Adding, step one (any thread): the element becomes the back, in sequential order with the
    // adder's later loads. Nobody can take it before step two; it returns what was the back.
    T* Claim(T* element)
    {
        __atomic_store_n(&element->next, static_cast<T*>(nullptr), __ATOMIC_RELAXED);
        return m_back.exchange(element, std::memory_order_seq_cst);
    }
    // Adding, step two: linked behind the former back, the element can be taken.
    static void Link(T* previous, T* element) { __atomic_store_n(&previous->next, element, __ATOMIC_RELEASE); }
    void Push(T* element) { Link(Claim(element), element); }

    // Taking side. Elements set aside by RemoveIf come first. Once taken, the queue no longer
    // touches the element.
    T* Pop(State* state)
    {
        if (T* kept = m_keptFirst) {
            m_keptFirst = kept->next;
            if (!m_keptFirst) m_keptLast = nullptr;
            *state = State::kElement;
            return kept;
        }
        return PopLinked(state);
    }

    // Taking side: takes every element, waiting out adders between their steps. Returns how many.
    size_t Clear()
    {
        size_t count = 0;
        for (T* kept = m_keptFirst; kept; kept = kept->next) ++count;
        m_keptFirst = m_keptLast = nullptr;
        while (PopWaiting()) ++count;
        return count;
    }

    // Taking side: drops the elements `drop` selects, keeping the order of the others.
    template <typename Drop>
    size_t RemoveIf(Drop drop)
    {
        while (T* element = PopWaiting()) {
            element->next = nullptr;
            if (m_keptLast)
                m_keptLast->next = element;
            else
                m_keptFirst = element;
            m_keptLast = element;
        }
        size_t removed = 0;
        T* previous = nullptr;
        for (T* element = m_keptFirst; element;) {
            T* next = element->next;
            if (drop(element)) {
                ++removed;
                if (previous)
                    previous->next = next;
                else
                    m_keptFirst = next;
                if (m_keptLast == element) m_keptLast = previous;
            } else {
                previous = element;
            }
            element = next;
        }
        return removed;
    }

    // Without serialising: whether anything was added since the taking side last saw it empty.
    // A hint for a taker that waits a little before it sleeps.
    bool Added() const { return m_back.load(std::memory_order_relaxed) != &m_stub; }

private:
    static T* LoadNext(T* element) { return __atomic_load_n(&element->next, __ATOMIC_ACQUIRE); }

    T* PopWaiting()
    {
        State state;
        for (;;) {
            if (T* element = PopLinked(&state)) return element;
            if (state == State::kEmpty) return nullptr;
            std::this_thread::yield();
        }
    }

    // The stub keeps the list from ever being empty, so that adders need no lock: it is passed
    // over, and added again behind the last element when that one is taken.
    T* PopLinked(State* state)
    {
        T* front = m_front;
        T* next = LoadNext(front);
        if (front == &m_stub) {
            if (!next) {
                // Sequential order, as the adder's Claim: a taker about to sleep either sees the
                // claim or the adder sees the taker's flag.
                *state = m_back.load(std::memory_order_seq_cst) == &m_stub ? State::kEmpty : State::kLinking;
                return nullptr;
            }
            m_front = front = next;
            next = LoadNext(front);
        }
        if (!next) {
            if (front != m_back.load(std::memory_order_seq_cst)) {
                *state = State::kLinking;
                return nullptr;
            }
            Push(&m_stub);
            next = LoadNext(front);
            if (!next) {
                *state = State::kLinking;
                return nullptr;
            }
        }
        m_front = next;
        *state = State::kElement;
        return front;
    }

    // Adders write the back; the taking side keeps to its own line.
    alignas(64) std::atomic<T*> m_back{nullptr};
    alignas(64) T* m_front;
    T* m_keptFirst = nullptr;
    T* m_keptLast = nullptr;
    alignas(64) T m_stub{};
};

} // namespace WBASELIB
